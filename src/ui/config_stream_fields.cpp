#include "ui/config_stream_fields.h"

#include "base/added_texts.h"
#include "base/language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace vistrel {

namespace {

QString Caption(AddedText text) { return QString::fromStdString(Text(text)); }

}

QGroupBox* StreamFields::build(QWidget* parent)
{
    GroupBoxStream = new QGroupBox(Caption(AddedText::NetworkCamera), parent);
    auto* grid = new QGridLayout(GroupBoxStream);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(3);
    EditStreamUrl = new QLineEdit(GroupBoxStream);
    EditStreamUrl->setMaxLength(2048);
    EditStreamUrl->setPlaceholderText(Caption(AddedText::StreamUrlHint));
    EditStreamUrl->setToolTip(Caption(AddedText::StreamUrlTip));
    EditDetectStreamUrl = new QLineEdit(GroupBoxStream);
    EditDetectStreamUrl->setMaxLength(2048);
    EditDetectStreamUrl->setToolTip(Caption(AddedText::DetectStreamUrlTip));
    LabelDetectStreamNote = new QLabel(Caption(AddedText::DetectStreamUrlTip), GroupBoxStream);
    LabelDetectStreamNote->setWordWrap(true);
    EditStreamUser = new QLineEdit(GroupBoxStream);
    EditStreamPassword = new QLineEdit(GroupBoxStream);
    EditStreamPassword->setEchoMode(QLineEdit::Password);
    ComboBoxStreamTransport = new QComboBox(GroupBoxStream);
    ComboBoxStreamTransport->addItems({ Caption(AddedText::RtspOverTcp), Caption(AddedText::RtspOverUdp) });
    // A camera asked before its credentials were typed refused; each field
    // left asks again, so the order of typing does not matter.
    const auto changed = [this] {
        applyUrlRule();
        if (sourceChanged)
            sourceChanged();
    };
    for (QLineEdit* field : { EditStreamUrl, EditStreamUser, EditStreamPassword })
        QObject::connect(field, &QLineEdit::editingFinished, GroupBoxStream, changed);
    QObject::connect(EditDetectStreamUrl, &QLineEdit::textChanged, GroupBoxStream, [this] { applyUrlRule(); });
    QObject::connect(ComboBoxStreamTransport, &QComboBox::activated, GroupBoxStream, changed);
    CheckBoxPassthrough = new QCheckBox(Caption(AddedText::Passthrough), GroupBoxStream);
    CheckBoxPassthrough->setToolTip(Caption(AddedText::PassthroughTip));
    grid->addWidget(new QLabel(Caption(AddedText::StreamUrl), GroupBoxStream), 0, 0);
    grid->addWidget(EditStreamUrl, 0, 1, 1, 3);
    m_details = { new QLabel(QString::fromStdString(Text(TextId::UserName)), GroupBoxStream), EditStreamUser,
        new QLabel(QString::fromStdString(Text(TextId::Password)), GroupBoxStream), EditStreamPassword,
        ComboBoxStreamTransport };
    auto* detectLabel = new QLabel(Caption(AddedText::DetectStreamUrl), GroupBoxStream);
    m_details.insert(m_details.end(), { detectLabel, EditDetectStreamUrl });
    grid->addWidget(detectLabel, 1, 0);
    grid->addWidget(EditDetectStreamUrl, 1, 1, 1, 3);
    grid->addWidget(LabelDetectStreamNote, 2, 0, 1, 4);
    grid->addWidget(m_details[0], 3, 0);
    grid->addWidget(EditStreamUser, 3, 1);
    grid->addWidget(m_details[2], 3, 2);
    grid->addWidget(EditStreamPassword, 3, 3);
    grid->addWidget(ComboBoxStreamTransport, 4, 0, 1, 2);
    // A row of its own: beside the transport it was cut short.
    grid->addWidget(CheckBoxPassthrough, 5, 0, 1, 4);
    applyUrlRule();
    return GroupBoxStream;
}

void StreamFields::applyUrlRule()
{
    // A camera on the device list needs none of the stream's fields; a USB
    // camera offering MJPEG or H.264 can still keep its own video.
    const bool network = !url().isEmpty();
    for (QWidget* detail : m_details)
        detail->setVisible(network);
    // The note matters only to a camera that has a second stream.
    LabelDetectStreamNote->setVisible(network && !detectUrl().isEmpty());
}

void StreamFields::load(const CameraSettings& settings)
{
    EditStreamUrl->setText(QString::fromStdString(settings.streamUrl));
    EditDetectStreamUrl->setText(QString::fromStdString(settings.detectStreamUrl));
    EditStreamUser->setText(QString::fromStdString(settings.streamUser));
    EditStreamPassword->setText(QString::fromStdString(settings.streamPassword));
    ComboBoxStreamTransport->setCurrentIndex(settings.streamTransport == 1 ? 1 : 0);
    CheckBoxPassthrough->setChecked(settings.passthrough);
    applyUrlRule();
}

void StreamFields::store(CameraSettings& settings) const
{
    settings.streamUrl = url().toStdString();
    settings.detectStreamUrl = detectUrl().toStdString();
    settings.streamUser = EditStreamUser->text().toStdString();
    settings.streamPassword = EditStreamPassword->text().toStdString();
    settings.streamTransport = ComboBoxStreamTransport->currentIndex() == 1 ? 1 : 0;
    settings.passthrough = CheckBoxPassthrough->isChecked();
}

QString StreamFields::url() const { return EditStreamUrl->text().trimmed(); }
QString StreamFields::detectUrl() const { return EditDetectStreamUrl->text().trimmed(); }
}

#include "ui/config_stream_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace vistrel {

QGroupBox* StreamFields::build(QWidget* parent)
{
    GroupBoxStream = new QGroupBox(QStringLiteral("Network camera"), parent);
    auto* grid = new QGridLayout(GroupBoxStream);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(3);
    EditStreamUrl = new QLineEdit(GroupBoxStream);
    EditStreamUrl->setMaxLength(2048);
    EditStreamUrl->setPlaceholderText(QStringLiteral("rtsp://… or http://… (empty: the device above)"));
    EditStreamUrl->setToolTip(QStringLiteral("The user name and password go in their own fields, never in the URL."));
    QObject::connect(EditStreamUrl, &QLineEdit::editingFinished, GroupBoxStream, [this] {
        applyUrlRule();
        if (urlChanged)
            urlChanged();
    });
    EditStreamUser = new QLineEdit(GroupBoxStream);
    EditStreamPassword = new QLineEdit(GroupBoxStream);
    EditStreamPassword->setEchoMode(QLineEdit::Password);
    ComboBoxStreamTransport = new QComboBox(GroupBoxStream);
    ComboBoxStreamTransport->addItems({ QStringLiteral("RTSP over TCP"), QStringLiteral("RTSP over UDP") });
    CheckBoxPassthrough = new QCheckBox(QStringLiteral("Films keep the camera's own video"), GroupBoxStream);
    CheckBoxPassthrough->setToolTip(QStringLiteral("H.264, H.265 and MJPEG are recorded as the camera sends "
                                                   "them; other codecs are compressed by the station."));
    grid->addWidget(new QLabel(QStringLiteral("URL"), GroupBoxStream), 0, 0);
    grid->addWidget(EditStreamUrl, 0, 1, 1, 3);
    m_details = { new QLabel(QStringLiteral("User"), GroupBoxStream), EditStreamUser,
        new QLabel(QStringLiteral("Password"), GroupBoxStream), EditStreamPassword, ComboBoxStreamTransport,
        CheckBoxPassthrough };
    grid->addWidget(m_details[0], 1, 0);
    grid->addWidget(EditStreamUser, 1, 1);
    grid->addWidget(m_details[2], 1, 2);
    grid->addWidget(EditStreamPassword, 1, 3);
    grid->addWidget(ComboBoxStreamTransport, 2, 0, 1, 2);
    grid->addWidget(CheckBoxPassthrough, 2, 2, 1, 2);
    applyUrlRule();
    return GroupBoxStream;
}

void StreamFields::applyUrlRule()
{
    // A camera on the device list needs none of the stream's fields.
    const bool network = !url().isEmpty();
    for (QWidget* detail : m_details)
        detail->setVisible(network);
}

void StreamFields::load(const CameraSettings& settings)
{
    EditStreamUrl->setText(QString::fromStdString(settings.streamUrl));
    EditStreamUser->setText(QString::fromStdString(settings.streamUser));
    EditStreamPassword->setText(QString::fromStdString(settings.streamPassword));
    ComboBoxStreamTransport->setCurrentIndex(settings.streamTransport == 1 ? 1 : 0);
    CheckBoxPassthrough->setChecked(settings.passthrough);
    applyUrlRule();
}

void StreamFields::store(CameraSettings& settings) const
{
    settings.streamUrl = url().toStdString();
    settings.streamUser = EditStreamUser->text().toStdString();
    settings.streamPassword = EditStreamPassword->text().toStdString();
    settings.streamTransport = ComboBoxStreamTransport->currentIndex() == 1 ? 1 : 0;
    settings.passthrough = CheckBoxPassthrough->isChecked();
}

QString StreamFields::url() const { return EditStreamUrl->text().trimmed(); }

}

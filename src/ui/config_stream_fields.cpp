#include "ui/config_stream_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

namespace vistrel {

QGroupBox* StreamFields::build(QWidget* parent)
{
    GroupBoxStream = new QGroupBox(QStringLiteral("Network camera"), parent);
    auto* form = new QFormLayout(GroupBoxStream);
    EditStreamUrl = new QLineEdit(GroupBoxStream);
    EditStreamUrl->setMaxLength(2048);
    EditStreamUrl->setPlaceholderText(QStringLiteral("rtsp://camera/stream, http://camera/video.mjpg"));
    EditStreamUrl->setToolTip(QStringLiteral("Leave empty to use the device above. The user name and password go "
                                             "in their own fields, never in the URL."));
    QObject::connect(EditStreamUrl, &QLineEdit::editingFinished, GroupBoxStream, [this] {
        if (urlChanged)
            urlChanged();
    });
    EditStreamUser = new QLineEdit(GroupBoxStream);
    EditStreamPassword = new QLineEdit(GroupBoxStream);
    EditStreamPassword->setEchoMode(QLineEdit::Password);
    ComboBoxStreamTransport = new QComboBox(GroupBoxStream);
    ComboBoxStreamTransport->addItems({ QStringLiteral("TCP"), QStringLiteral("UDP") });
    CheckBoxPassthrough = new QCheckBox(QStringLiteral("Films keep the camera's own video (no re-encoding)"),
        GroupBoxStream);
    form->addRow(QStringLiteral("URL"), EditStreamUrl);
    form->addRow(QStringLiteral("User"), EditStreamUser);
    form->addRow(QStringLiteral("Password"), EditStreamPassword);
    form->addRow(QStringLiteral("RTSP transport"), ComboBoxStreamTransport);
    form->addRow(CheckBoxPassthrough);
    return GroupBoxStream;
}

void StreamFields::load(const CameraSettings& settings)
{
    EditStreamUrl->setText(QString::fromStdString(settings.streamUrl));
    EditStreamUser->setText(QString::fromStdString(settings.streamUser));
    EditStreamPassword->setText(QString::fromStdString(settings.streamPassword));
    ComboBoxStreamTransport->setCurrentIndex(settings.streamTransport == 1 ? 1 : 0);
    CheckBoxPassthrough->setChecked(settings.passthrough);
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

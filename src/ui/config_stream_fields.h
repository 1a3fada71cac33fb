#pragma once

#include "config/settings.h"

#include <QString>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace vistrel {

// The camera page's network-camera group: the stream's URL, its user and
// password, RTSP transport, passthrough films and a second stream for
// detection. An empty URL means the
// camera uses the device list above it.
class StreamFields {
public:
    QGroupBox* build(QWidget* parent);

    void load(const CameraSettings& settings);
    void store(CameraSettings& settings) const;
    QString url() const;
    QString detectUrl() const;

    // The URL, the user, the password or the transport was edited and left:
    // the format list follows the stream, whichever came last.
    std::function<void()> sourceChanged;

    QLineEdit* EditStreamUrl { nullptr };
    QLineEdit* EditDetectStreamUrl { nullptr };
    QLabel* LabelDetectStreamNote { nullptr };
    QLineEdit* EditStreamUser { nullptr };
    QLineEdit* EditStreamPassword { nullptr };
    QComboBox* ComboBoxStreamTransport { nullptr };
    QCheckBox* CheckBoxPassthrough { nullptr };
    QGroupBox* GroupBoxStream { nullptr };

private:
    // The credentials and the transport show only when there is a URL.
    void applyUrlRule();
    std::vector<QWidget*> m_details;
};

}

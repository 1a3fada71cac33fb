#pragma once

#include <QTimer>

namespace vistrel {

class TObrazyKam;

// Applies each camera's retention settings to the films folder at start and
// then every few minutes, on the main thread (it reads the settings store).
class FilmRetention {
public:
    explicit FilmRetention(TObrazyKam& cameras);
    FilmRetention(const FilmRetention&) = delete;
    FilmRetention& operator=(const FilmRetention&) = delete;

    void runNow();

private:
    TObrazyKam& m_cameras;
    QTimer m_timer; // main thread only
};

}

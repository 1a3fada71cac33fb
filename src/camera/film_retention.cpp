#include "camera/film_retention.h"

#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/settings_changes.h"
#include "images/disk_cleanup.h"

#include <chrono>

namespace vistrel {

namespace {

// Often enough that Max GB is not overshot by much, rarely enough that the
// listing of a large folder costs nothing noticeable.
constexpr auto kRetentionInterval = std::chrono::minutes(5);

bool HasLimit(const RetentionRule& rule) { return rule.keepDays > 0 || rule.keepEventDays > 0 || rule.maxGigabytes > 0; }

}

FilmRetention::FilmRetention(TObrazyKam& cameras)
    : m_cameras(cameras)
{
    m_timer.setInterval(kRetentionInterval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { runNow(); });
    m_timer.start();
    QTimer::singleShot(0, &m_timer, [this] { runNow(); });
}

void FilmRetention::runNow()
{
    RetentionRules rules;
    for (int index = 0; index < m_cameras.MaxObrazyKam(); ++index) {
        TObrazKam* camera = m_cameras.camera(index);
        CameraSettings settings;
        if (!camera || ReadCameraSettings(index, settings) != 0)
            continue;
        const RetentionRule rule { settings.keepDays, settings.keepEventDays, settings.maxGigabytes, settings.zapis == 1 };
        if (HasLimit(rule))
            rules[camera->number()] = rule;
    }
    (void)ApplyRetention(Paths().filmsFolder, "avi", rules);
}

}

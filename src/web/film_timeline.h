#pragma once

#include "base/datetime.h"
#include "web/film_catalogue.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// A day and the cameras its timeline shows; no cameras: every one.
struct TimelineQuery {
    std::string day; // "YYYY-MM-DD"
    std::vector<int> cameras;
};

// day: "YYYY-MM-DD", a real date; cameras: "N[,M…]" of 1…16, or empty.
// nullopt when either is malformed.
std::optional<TimelineQuery> ParseTimelineQuery(std::string_view day, std::string_view cameras);

// "YYYY-MM-DD" of a local date-time.
std::string DayOf(TDateTime when);

struct TimelineFilm {
    FilmEntry film;
    // Seconds from the day's midnight (wall clock): a film of the day before
    // that runs into this one begins below zero.
    double fromSeconds { 0 };
    double toSeconds { 0 };
};

struct TimelineRow {
    int camera { 0 };
    std::string name;
    std::vector<TimelineFilm> films; // oldest first
};

struct TimelineCamera {
    int number { 0 };
    std::string name;
};

// Whose rows a timeline has: the cameras listed, and when others is set,
// each other camera with films that day that it takes.
struct TimelineCameras {
    std::vector<TimelineCamera> listed;
    std::function<bool(int camera)> others;
};

// The films of day of each camera, with those of the day before that last
// into it; a film being written lasts until now. Rows by camera number.
// Reads only the names of the two days and the headers of their films.
std::vector<TimelineRow> BuildTimeline(const std::string& folder, const FilmListContext& context,
    const std::string& day, const TimelineCameras& cameras, TDateTime now);

// The answer of the timeline address.
std::string TimelineJson(const std::string& day, const std::vector<TimelineRow>& rows, TDateTime now);

}

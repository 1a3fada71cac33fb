#pragma once

#include <string>

namespace vistrel {

// What the station learnt of a film while writing it lives in small files
// beside it, named after it: they survive a crash of the station, a restart
// and a copy of the folder, and need no index to be kept in step.

// NAME.person: the person check saw someone while the film was written.
std::string PersonMarkPath(const std::string& filmPath);
bool IsPersonFilm(const std::string& filmPath);
// False when the mark cannot be written.
[[nodiscard]] bool MarkPersonFilm(const std::string& filmPath);

// Removes every mark of a film that is gone or about to go; a mark without
// its film would be taken up by a later film of the same name.
void RemoveFilmMarks(const std::string& filmPath);

}

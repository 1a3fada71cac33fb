#pragma once

#include "base/text_id.h"

#include <string>

namespace vistrel {

enum class LanguageId { Polish = 0, English = 1, Norwegian = 2 };

constexpr int kTextEntries = 271;

// Fixed for the run, set once at start-up from the command line.
void SetLanguage(LanguageId language);
LanguageId Language();
int LanguageIndex();

// The entry's text (UTF-8) in the current language; out of range gives "".
const std::string& Text(int entry);
const std::string& TextIn(int entry, LanguageId language);
inline const std::string& Text(TextId entry) { return Text(static_cast<int>(entry)); }
inline const std::string& TextIn(TextId entry, LanguageId language)
{
    return TextIn(static_cast<int>(entry), language);
}

// "ang" → English, "nor" → Norwegian, anything else Polish (exact match).
LanguageId LanguageFromArgument(const std::string& argument);
// "pol", "ang", "nor": the argument that selects the language.
const char* LanguageCode(LanguageId language);

}

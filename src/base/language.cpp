/*
 * Looks up interface texts by entry number and language. The current language is a process-wide
 * atomic; the texts are copied once into strings that live until exit, so lookups can hand out
 * references.
 */
#include "base/language.h"

#include "base/language_table.h"

#include <array>
#include <atomic>

namespace vistrel {

namespace {

std::atomic<int> g_language { 0 };

const std::array<std::string, kTextEntries * 3>& Table()
{
    // Filled on the first in-range lookup; other threads arriving meanwhile wait until it is
    // complete.
    static const std::array<std::string, kTextEntries * 3> table = [] {
        std::array<std::string, kTextEntries * 3> t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = kLanguageTable[i];
        return t;
    }();
    return table;
}

const std::string kEmpty;

}

void SetLanguage(LanguageId language) { g_language.store(static_cast<int>(language)); }
LanguageId Language() { return static_cast<LanguageId>(g_language.load()); }
int LanguageIndex() { return g_language.load(); }

const std::string& TextIn(int entry, LanguageId language)
{
    if (entry < 0 || entry >= kTextEntries)
        return kEmpty;
    // Each entry is a row of three, indexed by the enum's value: entry 8 in Norwegian is 8 * 3 + 2
    // = 26, "Lukk".
    return Table()[static_cast<size_t>(entry) * 3 + static_cast<size_t>(language)];
}

const std::string& Text(int entry) { return TextIn(entry, Language()); }

LanguageId LanguageFromArgument(const std::string& argument)
{
    if (argument == "ang")
        return LanguageId::English;
    if (argument == "nor")
        return LanguageId::Norwegian;
    return LanguageId::Polish;
}

const char* LanguageCode(LanguageId language)
{
    switch (language) {
    case LanguageId::Polish:
        return "pol";
    case LanguageId::English:
        return "ang";
    case LanguageId::Norwegian:
        return "nor";
    }
    return "pol";
}

}

#include "web/page_generation.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "base/text_helpers.h"
#include "images/file_replace.h"
#include "web/page_templates.h"
#include "web/regular_file.h"
#include "web/request_names.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

namespace vistrel {

namespace {

// Also the bound that ends ReplaceRepeated() when a value contains its own key; a line with more
// occurrences keeps the rest.
constexpr int kReplaceTimes = 11;

bool IsPolish() { return Language() == LanguageId::Polish; }

// A page that cannot be made is served empty or not published; the log says why.
void LogPageFailure(const char* step, const std::exception& error)
{
    WriteLogNow(std::string(" Blad tworzenia strony (") + step + "): " + error.what());
}

// Keys are written in UTF-8 here and looked for as the templates' bytes.
std::string Key(const char* utf8) { return Utf8ToLatin2(utf8); }

// Language table texts in the character set the document declares: a
// translated server document switches to ISO-8859-1.
std::string Entry(TextId entry) { return IsPolish() ? Utf8ToLatin2(Text(entry)) : Utf8ToLatin1(Text(entry)); }

int ReplaceOnce(std::string_view key, std::string_view value, std::string& line)
{
    try {
        if (key.empty())
            return 0;
        const auto at = line.find(key);
        if (at != std::string::npos)
            line.replace(at, key.size(), value);
        return 0;
    } catch (const std::exception& error) {
        LogPageFailure("ReplaceOnce", error);
        return -1;
    }
}

// The key holds the bytes as they stand in the template, the value the bytes for the finished
// document; their character sets may differ.
struct Replacement {
    std::string key;
    std::string value;
};

// The pairs run in order over the same text, so a later key also matches what an earlier value put
// in. A failure leaves the line partly edited, and the callers then drop the document.
bool ApplyAll(const std::vector<Replacement>& replacements, std::string& line)
{
    for (const Replacement& r : replacements)
        if (ReplaceRepeated(r.key, r.value, line) != 0)
            return false;
    return true;
}

bool ContainsCopyright(const std::string& line) { return line.find("Copyright") != std::string::npos; }

// Runs edit over every template line and joins the lines, each followed by a
// blank. An edit that fails empties the whole document.
std::string BuildServerDocument(PageTemplate which, const std::function<bool(std::string&)>& edit)
{
    try {
        std::string document;
        for (std::string line : TemplateLines(which)) {
            if (!edit(line))
                return {};
            document += line;
            document += ' ';
        }
        return document;
    } catch (const std::exception& error) {
        LogPageFailure("BuildServerDocument", error);
        return {};
    }
}

std::vector<Replacement> CharsetAndProductName()
{
    return { { "ISO-8859-2", "ISO-8859-1" }, { Key("Vistrel"), Entry(TextId::Vistrel) } };
}

// Creates "Cookie.vl" with the default mode when it is missing, then reads
// and parses its first line.
std::optional<WmlSettings> CurrentWapSettings(const std::string& wapFolder)
{
    std::error_code error;
    // exists() also gives false when the check itself fails. Only a file known to be missing gets
    // the default, so a failed check does not overwrite a stored mode.
    if (!std::filesystem::exists(wapFolder + kWapSettingsFile, error)) {
        if (error || WriteWapSettings(wapFolder, kDefaultWapSettings) != 0)
            return std::nullopt;
    }
    std::string line;
    if (!ReadWapSettings(wapFolder, line))
        return std::nullopt;
    // The file holds the mode without an extension; the parser gets it in the form of a deck's
    // name.
    return ParseWmlSettingsName(line + ".wml");
}

// Has to spell the element exactly as MenuDeck() in page_templates.cpp does, down to quotes and
// spacing. A mismatch raises no error: the key is not found and the deck keeps its default value.
std::string SetvarElement(const char* name, const std::string& value)
{
    return std::string("<setvar name=\"") + name + "\" value=\"" + value + "\"/>";
}

// Writes lines with CR LF ends; a reader never sees a half-written file, and
// a link planted at the name or beside it is replaced, never written through.
int WritePublishedFile(const std::string& folder, const std::string& fileName, const std::vector<std::string>& lines)
{
    try {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return ReplaceFileContents(folder + fileName, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } catch (const std::exception& error) {
        LogPageFailure("WritePublishedFile", error);
        return -1;
    }
}

// Runs edit over every template line of a published document; false stops.
std::optional<std::vector<std::string>> BuildPublished(
    PageTemplate which, const std::function<bool(std::string&)>& edit)
{
    try {
        std::vector<std::string> lines;
        for (std::string line : TemplateLines(which)) {
            if (!edit(line))
                return std::nullopt;
            lines.push_back(std::move(line));
        }
        return lines;
    } catch (const std::exception& error) {
        LogPageFailure("BuildPublished", error);
        return std::nullopt;
    }
}

// English pages of the FTP account: the three Polish words swapped; the
// Norwegian ones stay Polish and the character set is not changed.
bool EnglishWords(std::string& line, bool repeated)
{
    if (Language() != LanguageId::English)
        return true;
    const std::vector<Replacement> words {
        { "Kamera", "Camera" },
        { "kamera", "camera" },
        { Key("Vistrel"), Utf8ToLatin2(TextIn(TextId::Vistrel, LanguageId::English)) },
    };
    for (const Replacement& r : words) {
        const int result = repeated ? ReplaceRepeated(r.key, r.value, line) : ReplaceOnce(r.key, r.value, line);
        if (result != 0)
            return false;
    }
    return true;
}

int Publish(const std::string& folder, const std::string& fileName, PageTemplate which,
    const std::function<bool(std::string&)>& edit, std::string& fileNameOut)
{
    // All lines are ready before the file is touched, so a failing edit leaves the previous
    // document in place. fileNameOut is set on success only.
    const auto lines = BuildPublished(which, edit);
    if (!lines || WritePublishedFile(folder, fileName, *lines) != 0)
        return -1;
    fileNameOut = fileName;
    return 0;
}

}

int ReplaceRepeated(std::string_view key, std::string_view value, std::string& line)
{
    try {
        if (key.empty())
            return 0;
        for (int i = 0; i < kReplaceTimes; ++i) {
            const auto at = line.find(key);
            if (at == std::string::npos)
                break;
            line.replace(at, key.size(), value);
        }
        return 0;
    } catch (const std::exception& error) {
        LogPageFailure("ReplaceRepeated", error);
        return -1;
    }
}

std::string RefreshSeconds(double periodMs)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", periodMs / 1000.0);
    // The C library follows the process locale; the pages want a point.
    std::string result(text);
    for (char& c : result)
        if (c == ',')
            c = '.';
    return result;
}

std::string LoginPageHtml()
{
    if (IsPolish())
        return BuildServerDocument(PageTemplate::LoginPage, [](std::string&) { return true; });
    const bool norwegian = Language() == LanguageId::Norwegian;
    std::vector<Replacement> replacements = CharsetAndProductName();
    replacements.insert(replacements.end(),
        {
            { Key("Kamera"), Entry(TextId::Camera) },
            { Key("Niepoprawne dane! Tylko cyfry są akceptowane!"), Entry(TextId::InvalidEntryOnlyNumbersAreAccepted) },
            { Key("Rozmiar"), Entry(TextId::Dimension) },
            { Key("piksli"), Entry(TextId::Pixels) },
            { Key("Jakość"), Entry(TextId::Quality) },
            { Key(" Klatka co :"), Entry(TextId::Text198) },
            { Key("sek."), Entry(TextId::SecBetweenFrame) },
            // The settings bar's cells grow with the longer words; 230 → 250 comes
            // last, so a cell made 250 keeps that width.
            { "250", norwegian ? "280" : "270" },
            { "150", norwegian ? "170" : "150" },
            { "230", norwegian ? "250" : "230" },
        });
    // The footer keeps its product name, but its Polish words would be
    // mojibake under the page's ISO-8859-1.
    const Replacement footer { Key("Wszelkie prawa zastrzeżone."),
        norwegian ? "Alle rettigheter forbeholdt." : "All rights reserved." };
    return BuildServerDocument(PageTemplate::LoginPage, [&](std::string& line) {
        if (ContainsCopyright(line))
            return ReplaceOnce(footer.key, footer.value, line) == 0;
        return ApplyAll(replacements, line);
    });
}

std::string CameraPageHtml(int n)
{
    const std::string number = std::to_string(n);
    std::vector<Replacement> replacements {
        { "1x", number + "x" },
        { "kamera 1", Entry(TextId::Camera200) + " " + number },
        { "Kamera 1", Entry(TextId::Camera) + " " + number },
    };
    if (!IsPolish()) {
        const auto more = CharsetAndProductName();
        replacements.insert(replacements.end(), more.begin(), more.end());
    }
    return BuildServerDocument(PageTemplate::CameraPage, [&](std::string& line) {
        return ContainsCopyright(line) || ApplyAll(replacements, line);
    });
}

std::string MenuDeckWml(const std::string& name, const std::string& wapFolder)
{
    try {
        std::error_code error;
        if (!std::filesystem::exists(wapFolder + kWapSettingsFile, error)
            && (error || WriteWapSettings(wapFolder, kDefaultWapSettings) != 0))
            return {};
        if (name != "login_ok" && WriteWapSettings(wapFolder, name) != 0)
            return {};
        const auto settings = CurrentWapSettings(wapFolder);
        if (!settings)
            return {};
        std::vector<Replacement> replacements {
            { SetvarElement("x", "100"), SetvarElement("x", std::to_string(settings->width)) },
            { SetvarElement("y", "100"), SetvarElement("y", std::to_string(settings->height)) },
            { SetvarElement("q", "50"), SetvarElement("q", std::to_string(settings->quality)) },
            { SetvarElement("refr", "5"), SetvarElement("refr", std::to_string(settings->refresh)) },
            { SetvarElement("frm", "wbmp"), SetvarElement("frm", settings->format) },
        };
        if (!IsPolish()) {
            const auto more = CharsetAndProductName();
            replacements.insert(replacements.end(), more.begin(), more.end());
            replacements.insert(replacements.end(),
                {
                    { Key("Kamera"), Entry(TextId::Camera) },
                    { Key("Wstecz"), Entry(TextId::Back) },
                    { Key("Konfiguracja"), Entry(TextId::Configuration203) },
                    { Key("Format"), Entry(TextId::Format204) },
                    { Key("Rozmiar"), Entry(TextId::Dimension) },
                    { Key("Jakość"), Entry(TextId::Quality) },
                    { Key("Odswieżanie"), Entry(TextId::Refresh) },
                    { Key("Zatwierdz"), Entry(TextId::Accept) },
                    { Key("Tryb"), Entry(TextId::Mode207) },
                });
        }
        return BuildServerDocument(PageTemplate::MenuDeck, [&](std::string& line) {
            return ContainsCopyright(line) || ApplyAll(replacements, line);
        });
    } catch (const std::exception& error) {
        LogPageFailure("MenuDeckWml", error);
        return {};
    }
}

std::string MenuDeckWml(const std::string& name) { return MenuDeckWml(name, Paths().wapFolder); }

std::string CameraDeckWml(int n, const std::string& wapFolder)
{
    try {
        const auto settings = CurrentWapSettings(wapFolder);
        if (!settings)
            return {};
        const std::string number = std::to_string(n);
        std::vector<Replacement> replacements {
            { "XXX1", number },
            // The card's timer counts tenths of a second.
            { "XXX2", std::to_string(settings->refresh * 10) },
            { "XXX3", number + "x" + std::to_string(settings->width) + "x" + std::to_string(settings->height) + "x"
                    + std::to_string(settings->quality) + "." + settings->format },
        };
        if (!IsPolish()) {
            const auto more = CharsetAndProductName();
            replacements.insert(replacements.end(), more.begin(), more.end());
            replacements.insert(replacements.end(),
                {
                    { Key("Kamera"), Entry(TextId::Camera) },
                    { Key("Wybór kamery"), Entry(TextId::ChangeOfCamera) },
                });
        }
        return BuildServerDocument(PageTemplate::CameraCard, [&](std::string& line) {
            return ApplyAll(replacements, line);
        });
    } catch (const std::exception& error) {
        LogPageFailure("CameraDeckWml", error);
        return {};
    }
}

std::string CameraDeckWml(int n) { return CameraDeckWml(n, Paths().wapFolder); }

int PublishQuadPageHtml(double periodMs, std::string& fileName)
{
    // The four markers also complete the links, so xxx leads to obraz1.html, the name
    // PublishSinglePageHtml() gives camera 1.
    const std::string refresh = RefreshSeconds(periodMs);
    return Publish(Paths().wwwFolder, "obraz_x4.html", PageTemplate::QuadPage, [&](std::string& line) {
        return ReplaceOnce("???", refresh, line) == 0
            && ApplyAll({ { "xxx", "1" }, { "yyy", "2" }, { "vvv", "3" }, { "!!!", "4" } }, line)
            && EnglishWords(line, true);
    }, fileName);
}

int PublishSinglePageHtml(int n, double periodMs, std::string& fileName)
{
    const std::string refresh = RefreshSeconds(periodMs);
    const std::string number = std::to_string(n);
    return Publish(Paths().wwwFolder, "obraz" + number + ".html", PageTemplate::SinglePage, [&](std::string& line) {
        return ReplaceOnce("???", refresh, line) == 0 && ReplaceRepeated("xxx", number, line) == 0
            && EnglishWords(line, true);
    }, fileName);
}

int PublishWapIndex(bool colour, std::string& fileName)
{
    // For colour the empty suffix simply deletes the marker. Both spellings must agree with the
    // card names made in PublishWapImageCard().
    const std::string suffix = colour ? "" : "_bw";
    return Publish(Paths().wapFolder, colour ? "menu.wml" : "menu_bw.wml", PageTemplate::WapIndex,
        [&](std::string& line) { return ReplaceOnce("xxx", suffix, line) == 0 && EnglishWords(line, false); },
        fileName);
}

// The timer is rounded to whole tenths: 1250 ms is 12.5 tenths and becomes 13, and a period below
// 50 ms becomes 0.
int PublishWapImageCard(int format, int n, double periodMs, std::string& fileName)
{
    const char* extensions[] = { "wbmp", "gif", "jpg" };
    if (format < 0 || format > 2)
        return -1;
    const std::string number = std::to_string(n);
    // The card's timer counts tenths of a second.
    const std::string timer = std::to_string(std::lround(periodMs / 100.0));
    // gif and jpg share a name, so for one camera the card published last replaces the other; only
    // wbmp has its own.
    const std::string name = "obraz" + number + (format == 0 ? "_bw.wml" : ".wml");
    return Publish(Paths().wapFolder, name, PageTemplate::WapImageCard, [&](std::string& line) {
        return ReplaceOnce("???", timer, line) == 0 && ReplaceOnce("xxx", number, line) == 0
            && ReplaceOnce("vvv", number, line) == 0 && ReplaceOnce("yyy", extensions[format], line) == 0
            && ReplaceOnce("zzz", format == 0 ? "menu_bw" : "menu", line) == 0 && EnglishWords(line, false);
    }, fileName);
}

bool ReadWapSettings(const std::string& wapFolder, std::string& line)
{
    try {
        // One short line; a link or anything but a regular file is no mode.
        constexpr uint64_t kMaxBytes = 4096;
        const auto text = ReadRegularFile(wapFolder, kWapSettingsFile, kMaxBytes);
        if (!text)
            return false;
        line = text->substr(0, text->find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    } catch (const std::exception& error) {
        LogPageFailure("ReadWapSettings", error);
        return false;
    }
}

int WriteWapSettings(const std::string& wapFolder, const std::string& name)
{
    // Replaced whole, never truncated in place: a deck served at the same
    // moment by another connection must not read an empty mode.
    const std::string line = name + "\r\n";
    return ReplaceFileContents(
        wapFolder + kWapSettingsFile, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}

// vistrel-reg: lists, reads, sets and deletes the station's settings, and
// writes the station's credentials, without the station running.

#include "account_commands.h"

#include "base/text_helpers.h"
#include "config/scramble.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "config/settings_changes.h"
#include "config/settings_check.h"
#include "config/settings_table.h"
#include "config/stream_url.h"
#include "access/accounts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace vistrel;

namespace {

// kExitBadInput is for wrong arguments and for a store that does not exist; kExitFailed is for a
// key or value not found and for failures of the store itself.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

const char* const kUsage = "usage: vistrel-reg [--home DIR | --store FILE] COMMAND\n"
                           "  list [KEY]                         values and subkeys of KEY\n"
                           "  get KEY NAME                       one value\n"
                           "  set KEY NAME sz|dword|real|bool VALUE   (VALUE - reads a line from stdin;\n"
                           "                                     a password is only ever read that way)\n"
                           "  delete KEY NAME\n"
                           "  set-credentials USER               the password comes from stdin\n"
                           "  export                             every key and value, passwords hidden\n"
                           "  add-camera SOURCE [--user NAME] [--password -]\n"
                           "                                     a camera in the first free place, set to record\n"
                           "                                     on motion; SOURCE is a stream URL or device:N;\n"
                           "                                     prints its number\n";
const char* const kUsageNotes = "KEY is relative to the settings root: \"\" for the root, \"Kamera 3\" for a camera.\n"
                                "A network camera: set \"Kamera N\" \"Stream URL\" sz rtsp://host/path (no credentials\n"
                                "in it), \"Stream user\" sz NAME, \"Stream password\" sz -, and \"Active\" bool true.\n"
                                "Without --home or --store the store is VISTREL_HOME's, else the current folder's.\n";

struct Options {
    // Never empty once ParseOptions has succeeded.
    std::string storePath;
    std::string homeToCreate; // created with the store by the writing commands
    // The command comes first, its own arguments after it.
    std::vector<std::string> arguments;
};

// A failure that ends the tool with one line on stderr.
struct Failure {
    int status;
    std::string message;
};

// Prints the message and hands back the status, so a command can report and leave in one return
// statement.
int Fail(const Failure& failure)
{
    std::cerr << "vistrel-reg: " << failure.message << '\n';
    return failure.status;
}

// Reads options only up to the first argument that is neither --home nor --store; from there on
// everything belongs to the command. Options written after the command therefore reach it as
// arguments.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error)
{
    Options options;
    std::string home;
    int index = 1;
    for (; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument != "--home" && argument != "--store")
            break;
        // A filled storePath shows that one of the two options was already given, so giving the
        // same one twice is refused as well.
        if (index + 1 >= argc || !options.storePath.empty()) {
            error = argument + (options.storePath.empty() ? " needs a value" : ": only one of --home and --store");
            return std::nullopt;
        }
        const std::string value = argv[++index];
        if (value.empty()) {
            error = argument + " needs a value";
            return std::nullopt;
        }
        if (argument == "--home") {
            options.homeToCreate = value;
            options.storePath = StorePath(value);
        } else {
            options.storePath = value;
            // "/srv/cam/reg" gives "/srv/cam" as the folder to create. A bare "reg" or "/reg"
            // leaves it empty, as there is nothing to create.
            const size_t slash = value.rfind('/');
            if (slash != std::string::npos && slash > 0)
                options.homeToCreate = value.substr(0, slash);
        }
    }
    if (options.storePath.empty()) {
        const char* home = std::getenv("VISTREL_HOME");
        // A VISTREL_HOME that is set but empty counts as not set. The current folder exists
        // already, so it is not noted for creation.
        options.storePath = StorePath(home && *home ? home : ".");
        if (home && *home)
            options.homeToCreate = home;
    }
    options.arguments.assign(argv + index, argv + argc);
    return options;
}

// Creates each folder along the path, from the top down. For "/a/b" it makes "/a" and then "/a/b";
// the search starts at position 1 so the leading slash does not yield an empty name.
bool MakeFolders(const std::string& folder)
{
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        // EEXIST is expected for the upper folders. On any other error errno is left as it is for
        // OpenForWriting to print.
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

// Returns null with failure filled when there is nothing to open. Delete uses this too, so only
// set and set-credentials can bring a new store into being.
std::unique_ptr<SettingsStore> OpenForReading(const Options& options, Failure& failure)
{
    struct stat info {};
    // Checked first so that a mistyped path gets its own message and the status for bad input.
    if (::stat(options.storePath.c_str(), &info) != 0) {
        failure = { kExitBadInput, "no settings store at " + options.storePath };
        return nullptr;
    }
    std::string error;
    auto store = SettingsStore::openExisting(options.storePath, &error);
    if (!store)
        failure = { kExitFailed, error };
    return store;
}

// Creates the folders before the store, because the store file needs a folder to live in. Callers
// check their input first, so a refused command leaves no empty store behind.
std::unique_ptr<SettingsStore> OpenForWriting(const Options& options, Failure& failure)
{
    if (!options.homeToCreate.empty() && !MakeFolders(options.homeToCreate)) {
        failure = { kExitFailed, options.homeToCreate + ": " + std::strerror(errno) };
        return nullptr;
    }
    std::string error;
    auto store = SettingsStore::open(options.storePath, &error);
    if (!store)
        failure = { kExitFailed, error };
    return store;
}

// The key the station would use, without writing its default: the reading
// commands leave the store as they found it.
std::optional<ScrambleKey> CurrentScrambleKey(SettingsStore& store)
{
    std::string text;
    // A missing value means the default key is in force. A failed read or a text that is no key
    // gives nothing, and the callers then refuse to scramble or unscramble.
    const StoreStatus status = store.readString(kRootKey, "Scramble Key", text);
    if (status == StoreStatus::Missing)
        return kDefaultScrambleKey;
    if (status != StoreStatus::Ok)
        return std::nullopt;
    return ParseScrambleKey(text);
}

// to_chars writes the shortest text that reads back as the same number, so 0.1 shows as 0.1, and
// it takes no notice of the locale.
std::string RealText(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// The bytes 0x0A and 0xFF become "0a ff": high half first, a space between bytes, and an empty
// text for no data.
std::string HexText(const std::vector<uint8_t>& data)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : data) {
        if (!text.empty())
            text.push_back(' ');
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Type and value as the tool shows them; passwords never.
std::pair<std::string, std::string> Shown(SettingsStore& store, const StoredValue& value)
{
    switch (value.type) {
    case ValueType::String: {
        // Tested before the unscrambling below, so a password is not even decoded for display.
        if (IsSecretValue(value.name))
            return { "sz", "<hidden>" };
        std::string text(value.data.begin(), value.data.end());
        if (IsScrambledValue(value.name)) {
            const std::optional<ScrambleKey> key = CurrentScrambleKey(store);
            // Scramble changes the text in place and returns 0 on success. Without a usable key,
            // or when it fails, a marker is shown instead of the raw bytes.
            if (!key || Scramble(text, kScrambleRead, *key) != 0)
                return { "sz", "<unreadable>" };
        }
        return { "sz", text };
    }
    case ValueType::Dword:
        if (value.data.size() == 4) {
            // Put together from the lowest byte up, so the result does not depend on the machine's
            // byte order. Each byte is widened first, as shifting a promoted int by 24 could reach
            // the sign bit. Four bytes of 0xFF show as -1.
            const uint32_t bits = static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8)
                | (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
            return { "dword", std::to_string(static_cast<int32_t>(bits)) };
        }
        // A dword of any other length is shown as bytes rather than guessed at.
        return { "dword", HexText(value.data) };
    case ValueType::Binary:
        // Eight bytes are taken to be a real, lowest byte first; other lengths are shown as hex.
        // The tool knows no other meaning for binary data.
        if (value.data.size() == 8) {
            double real = 0.0;
            uint64_t bits = 0;
            for (size_t i = 0; i < 8; ++i)
                bits |= static_cast<uint64_t>(value.data[i]) << (8 * i);
            std::memcpy(&real, &bits, sizeof real);
            return { "real", RealText(real) };
        }
        return { "binary", HexText(value.data) };
    }
    // Reached for a stored type number that the enumeration does not name.
    return { "type " + std::to_string(static_cast<int>(value.type)), HexText(value.data) };
}

// Keys compare as the store compares them.
bool IsAccountsKey(const std::string& key)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return key.size() == kAccountsKey.size()
        && std::equal(key.begin(), key.end(), kAccountsKey.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

int List(const Options& options, const std::vector<std::string>& args)
{
    if (args.size() > 1)
        return Fail({ kExitBadInput, "list takes at most one KEY" });
    Failure failure;
    auto store = OpenForReading(options, failure);
    if (!store)
        return Fail(failure);
    const std::string key = KeyFromRelative(args.empty() ? "" : args[0]);
    if (!store->keyExists(key))
        return Fail({ kExitFailed, "no key " + key });
    for (const std::string& child : store->subKeys(key))
        std::cout << '[' << child << "]\n";
    for (const StoredValue& value : store->values(key)) {
        auto [type, text] = Shown(*store, value);
        if (IsAccountsKey(key))
            text = "<hidden>"; // a password's hash: list-users shows the rest
        std::cout << value.name << '\t' << type << '\t' << text << '\n';
    }
    return kExitOk;
}

int Get(const Options& options, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return Fail({ kExitBadInput, "get takes KEY NAME" });
    if (IsSecretValue(args[1]) || IsAccountsKey(KeyFromRelative(args[0])))
        return Fail({ kExitBadInput, args[1] + " is a password and is never shown" });
    Failure failure;
    auto store = OpenForReading(options, failure);
    if (!store)
        return Fail(failure);
    StoredValue value;
    const std::string key = KeyFromRelative(args[0]);
    switch (store->read(key, args[1], value)) {
    case StoreStatus::Ok:
        break;
    case StoreStatus::Missing:
        return Fail({ kExitFailed, "no value \"" + args[1] + "\" in " + key });
    case StoreStatus::WrongType:
    case StoreStatus::Failed:
        return Fail({ kExitFailed, store->lastError() });
    }
    std::cout << Shown(*store, value).second << '\n';
    return kExitOk;
}

std::optional<bool> ParseBool(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "true" || text == "1" || text == "yes" || text == "on")
        return true;
    if (text == "false" || text == "0" || text == "no" || text == "off")
        return false;
    return std::nullopt;
}

// Takes the text only if all of it is one finite number: "2.5" passes, "2.5x", "inf" and "nan" do
// not. from_chars ignores the locale, so the decimal sign is always a point.
std::optional<double> ParseReal(const std::string& text)
{
    double value = 0.0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars knows a leading minus but no plus, so the plus is skipped by hand.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives an empty text at the end of input and drops the carriage return of a line ended the
// Windows way.
std::string ReadLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Every scrambled value of the store, unscrambled with the old key and
// scrambled with the new one, so a key change loses no password.
bool Rekey(SettingsStore& store, const ScrambleKey& oldKey, const ScrambleKey& newKey)
{
    for (const std::string& key : store.keys()) {
        for (const StoredValue& value : store.values(key)) {
            // Set lets a scrambled value be stored only as text, so other types hold nothing to
            // convert.
            if (value.type != ValueType::String || !IsScrambledValue(value.name))
                continue;
            std::string text(value.data.begin(), value.data.end());
            // Read with the old key, scramble with the new, then write, in that order on the same
            // text; the first step to fail ends the whole run.
            if (Scramble(text, kScrambleRead, oldKey) != 0 || Scramble(text, kScrambleStore, newKey) != 0
                || !store.writeString(key, value.name, text))
                return false;
        }
    }
    return true;
}

bool SameKey(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsCameraKey(const std::string& key)
{
    for (int index = 0; index < kCameraPlaces; ++index) {
        if (SameKey(key, CameraKey(index)))
            return true;
    }
    return false;
}

// Why the value cannot be stored under a name the station knows; empty for
// a fitting value and for names of no row (other programs' values).
std::string KnownValueProblem(const std::string& key, const std::string& name, OfferedValue value)
{
    const auto check = [&](const auto* setting) -> std::string {
        if (!setting)
            return {};
        // A flag may be given as a dword 0 or 1.
        if (const int64_t* number = std::get_if<int64_t>(&value); setting->isFlag() && number && (*number == 0 || *number == 1))
            value = *number == 1;
        return ValueProblem(*setting, value);
    };
    if (key == kRootKey)
        return check(FindGeneralSetting(name));
    if (IsCameraKey(key))
        return check(FindCameraSetting(name));
    return {};
}

int Set(const Options& options, const std::vector<std::string>& args)
{
    if (args.size() != 4)
        return Fail({ kExitBadInput, "set takes KEY NAME sz|dword|real|bool VALUE" });
    const std::string& name = args[1];
    const std::string& type = args[2];
    if (name.empty())
        return Fail({ kExitBadInput, "NAME must not be empty" });
    // A password on the command line would be readable by every local user
    // in the process list and kept in the shell's history.
    if (IsSecretValue(name) && args[3] != "-")
        return Fail({ kExitBadInput, name + " is a password: give VALUE as - and type it on stdin" });
    const std::string text = args[3] == "-" ? ReadLine(std::cin) : args[3];

    std::optional<int32_t> dword;
    std::optional<double> real;
    if (type == "dword") {
        const std::optional<long long> number = ParseInteger(text);
        if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
            return Fail({ kExitBadInput, "not a 32-bit integer: " + text });
        dword = static_cast<int32_t>(*number);
    } else if (type == "bool") {
        const std::optional<bool> flag = ParseBool(text);
        if (!flag)
            return Fail({ kExitBadInput, "not a boolean (true/false, 1/0): " + text });
        dword = *flag ? 1 : 0;
    } else if (type == "real") {
        real = ParseReal(text);
        if (!real)
            return Fail({ kExitBadInput, "not a number: " + text });
    } else if (type != "sz") {
        return Fail({ kExitBadInput, "unknown type " + type + " (sz, dword, real, bool)" });
    }
    if (IsScrambledValue(name) && type != "sz")
        return Fail({ kExitBadInput, name + " is a text" });
    // The station would refuse to load a value of the wrong type and only
    // ignore one out of its range or of the wrong form: refuse it where it
    // is typed.
    const std::string key = KeyFromRelative(args[0]);
    const OfferedValue offered = type == "sz" ? OfferedValue(text)
        : real                               ? OfferedValue(*real)
        : type == "bool"                     ? OfferedValue(*dword != 0)
                                             : OfferedValue(static_cast<int64_t>(*dword));
    if (const std::string problem = KnownValueProblem(key, name, offered); !problem.empty())
        return Fail({ kExitBadInput, name + ": " + problem });
    const bool isScrambleKey = name == "Scramble Key" && key == kRootKey;
    const std::optional<ScrambleKey> newKey = isScrambleKey ? ParseScrambleKey(text) : std::nullopt;

    Failure failure;
    auto store = OpenForWriting(options, failure);
    if (!store)
        return Fail(failure);
    bool written = false;
    if (dword) {
        written = store->writeInteger(key, name, *dword);
    } else if (real) {
        written = store->writeReal(key, name, *real);
    } else if (isScrambleKey) {
        const std::optional<ScrambleKey> oldKey = CurrentScrambleKey(*store);
        if (!oldKey)
            return Fail({ kExitFailed, "the stored Scramble Key is not 8 hex digits" });
        written = Rekey(*store, *oldKey, *newKey) && store->writeString(key, name, text);
    } else if (IsScrambledValue(name)) {
        std::string scrambled = text;
        const std::optional<ScrambleKey> scrambleKey = CurrentScrambleKey(*store);
        written = scrambleKey && Scramble(scrambled, kScrambleStore, *scrambleKey) == 0
            && store->writeString(key, name, scrambled);
    } else {
        written = store->writeString(key, name, text);
    }
    if (!written)
        return Fail({ kExitFailed, "cannot write: " + store->lastError() });
    return kExitOk;
}

// Looks for the value first, so a mistyped name is reported instead of passing as deleted.
// Passwords may be deleted, though they are never shown.
int Delete(const Options& options, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return Fail({ kExitBadInput, "delete takes KEY NAME" });
    Failure failure;
    auto store = OpenForReading(options, failure);
    if (!store)
        return Fail(failure);
    const std::string key = KeyFromRelative(args[0]);
    if (!store->valueExists(key, args[1]))
        return Fail({ kExitFailed, "no value \"" + args[1] + "\" in " + key });
    if (!store->deleteValue(key, args[1]))
        return Fail({ kExitFailed, store->lastError() });
    return kExitOk;
}

// Restores the terminal's echo on every way out.
class EchoOff {
public:
    EchoOff()
    {
        // Fails when standard input is no terminal. m_active then stays false and the destructor
        // leaves everything alone.
        if (::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        // Only the echo is turned off. Input still arrives line by line, so backspace works while
        // typing.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH throws away what was typed before the prompt, so it cannot slip into the
        // password.
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    // A copy would put the saved settings back a second time, perhaps after something else had
    // changed them.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved {};
    bool m_active { false };
};

// Input from a pipe or file is read as one line, without prompt or repetition. At a terminal the
// password is typed twice, and nothing is returned when the two differ.
std::optional<std::string> ReadPasswordInput()
{
    if (!::isatty(STDIN_FILENO))
        return ReadLine(std::cin);
    std::string first;
    std::string second;
    {
        // Lives only in this block, so the echo is back before the comparison and any message that
        // follows.
        EchoOff echoOff;
        // Prompts go to stderr and leave standard output free.
        std::cerr << "Password: " << std::flush;
        first = ReadLine(std::cin);
        // The Enter that ended the first line was not echoed, so the line break is printed here.
        std::cerr << "\nPassword again: " << std::flush;
        second = ReadLine(std::cin);
        std::cerr << '\n';
    }
    if (first != second)
        return std::nullopt;
    return first;
}

bool IsValidUserName(const std::string& user)
{
    if (user.empty())
        return false;
    // The name becomes part of the station's folder on FTP servers.
    for (const char c : user) {
        // As unsigned char, the bytes of accented letters in UTF-8 lie above 0x7F and pass; as
        // negative chars they would count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\')
            return false;
    }
    // As folder names these two would mean the folder itself and its parent.
    return user != "." && user != "..";
}

int SetCredentials(const Options& options, const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return Fail({ kExitBadInput, "set-credentials takes USER" });
    const std::string& user = args[0];
    if (!IsValidUserName(user))
        return Fail({ kExitBadInput, "the user name must not be empty nor hold '/', '\\' or control characters" });
    const std::optional<std::string> password = ReadPasswordInput();
    if (!password)
        return Fail({ kExitBadInput, "the passwords differ" });
    // The station's own password rules: the login window accepts no other.
    if (password->size() > 10 || !IsAlphanumeric(*password))
        return Fail({ kExitBadInput, "the password takes at most 10 characters 0-9, A-Z, a-z" });

    Failure failure;
    auto store = OpenForWriting(options, failure);
    if (!store)
        return Fail(failure);
    if (!CurrentScrambleKey(*store))
        return Fail({ kExitFailed, "the stored Scramble Key is not 8 hex digits" });
    // One name, one account: the owner's login would hide the other's.
    if (FindAccount(*store, user))
        return Fail({ kExitBadInput, "\"" + user + "\" is a user added with add-user; choose another name" });
    if (WriteUserName(user, store.get()) != 0 || WritePassword(*password, store.get()) != 0)
        return Fail({ kExitFailed, "cannot write the credentials: " + store->lastError() });
    return kExitOk;
}

// A place no camera was set up in: never written, or inactive without a
// source.
bool IsFreePlace(SettingsStore& store, int index)
{
    const std::string key = CameraKey(index);
    if (!store.keyExists(key))
        return true;
    bool active = false;
    int32_t device = -1;
    std::string url;
    const StoreStatus activeRead = store.readBoolean(key, "Active", active);
    const StoreStatus deviceRead = store.readInteger(key, "Device", device);
    const StoreStatus urlRead = store.readString(key, "Stream URL", url);
    const auto missingOr = [](StoreStatus status) { return status == StoreStatus::Ok || status == StoreStatus::Missing; };
    if (!missingOr(activeRead) || !missingOr(deviceRead) || !missingOr(urlRead))
        return false;
    return !active && device < 0 && url.empty();
}

int AddCamera(const Options& options, const std::vector<std::string>& args)
{
    if (args.empty())
        return Fail({ kExitBadInput, "add-camera takes SOURCE [--user NAME] [--password -]" });
    const std::string& source = args[0];
    std::string user;
    bool passwordFromInput = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--user" && i + 1 < args.size()) {
            user = args[++i];
        } else if (args[i] == "--password" && i + 1 < args.size() && args[i + 1] == "-") {
            passwordFromInput = true;
            ++i;
        } else {
            // A password on the command line would show in the process list.
            return Fail({ kExitBadInput, "add-camera: " + args[i] + " is not --user NAME or --password -" });
        }
    }

    // Defaults that record: motion at the middle level starts a film, at the
    // fastest rate the film keeps, in H.264 with a key frame every two seconds.
    constexpr int64_t kNewCameraFps = 25;
    std::vector<std::pair<const char*, OfferedValue>> values {
        { "Active", true },
        { "Zapis", int64_t { 2 } },
        { "DR-czułość", int64_t { 4 } },
        { "System Fps", kNewCameraFps },
        { "Fps", kNewCameraFps },
        { "CodecMPEG4", int64_t { 2 } },
        { "Key frame interval", 2 * kNewCameraFps },
        // Blips start no film, and a slow walker is one motion (bench_person).
        { "Motion min ms", int64_t { 400 } },
    };
#ifdef VISTREL_HAVE_OPENCV
    // Alarms on a person rather than on leaves and shadows, where the build can.
    values.emplace_back("Alarm on", int64_t { 1 });
#endif
    constexpr std::string_view kDevicePrefix = "device:";
    if (source.starts_with(kDevicePrefix)) {
        const std::optional<long long> position = ParseInteger(source.substr(kDevicePrefix.size()));
        if (!position || *position < 0 || *position > 255)
            return Fail({ kExitBadInput, "add-camera: device:N takes the position --list-devices shows" });
        if (!user.empty() || passwordFromInput)
            return Fail({ kExitBadInput, "add-camera: a capture device has no user or password" });
        values.emplace_back("Device", static_cast<int64_t>(*position));
        values.emplace_back("Format", int64_t { 0 });
    } else {
        values.emplace_back("Stream URL", source);
        if (!user.empty())
            values.emplace_back("Stream user", user);
        if (passwordFromInput)
            values.emplace_back("Stream password", ReadLine(std::cin));
    }
    std::vector<CameraChange> changes;
    for (const auto& [name, value] : values) {
        const CameraSetting* setting = FindCameraSetting(name);
        if (const std::string problem = ValueProblem(*setting, value); !problem.empty())
            return Fail({ kExitBadInput, std::string(name) + ": " + problem });
        changes.push_back({ setting, value });
    }

    Failure failure;
    auto store = OpenForWriting(options, failure);
    if (!store)
        return Fail(failure);
    if (!CurrentScrambleKey(*store))
        return Fail({ kExitFailed, "the stored Scramble Key is not 8 hex digits" });
    int index = 0;
    while (index < kCameraPlaces && !IsFreePlace(*store, index))
        ++index;
    if (index == kCameraPlaces)
        return Fail({ kExitFailed, "every one of the 16 places holds a camera" });
    // The grid must show the camera for it to run.
    int32_t layout = GeneralSettings {}.lastPodz;
    const StoreStatus layoutRead = store->readInteger(kRootKey, "LastPodz", layout);
    if (layoutRead != StoreStatus::Ok && layoutRead != StoreStatus::Missing)
        return Fail({ kExitFailed, "cannot read LastPodz: " + store->lastError() });
    if (layout < index + 1 && !store->writeInteger(kRootKey, "LastPodz", LayoutFor(index + 1)))
        return Fail({ kExitFailed, "cannot write: " + store->lastError() });
    if (StoreCameraChanges(index, changes, store.get()) != 0)
        return Fail({ kExitFailed, "cannot write: " + store->lastError() });
    std::cout << index + 1 << '\n';
    return kExitOk;
}

int Export(const Options& options, const std::vector<std::string>& args)
{
    if (!args.empty())
        return Fail({ kExitBadInput, "export takes no arguments" });
    Failure failure;
    auto store = OpenForReading(options, failure);
    if (!store)
        return Fail(failure);
    // The accounts' hashes are secrets too, though not scrambled.
    store->exportText(std::cout, SecretValueNames(), { std::string(kAccountsKey) });
    return kExitOk;
}

}

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, error);
    if (!options) {
        std::cerr << "vistrel-reg: " << error << '\n' << kUsage << kAccountUsage << kUsageNotes;
        return kExitBadInput;
    }
    if (options->arguments.empty()) {
        std::cerr << kUsage << kAccountUsage << kUsageNotes;
        return kExitBadInput;
    }
    const std::string command = options->arguments.front();
    const std::vector<std::string> args(options->arguments.begin() + 1, options->arguments.end());
    if (command == "list")
        return List(*options, args);
    if (command == "get")
        return Get(*options, args);
    if (command == "set")
        return Set(*options, args);
    if (command == "delete")
        return Delete(*options, args);
    if (command == "set-credentials")
        return SetCredentials(*options, args);
    if (command == "export")
        return Export(*options, args);
    if (command == "add-camera")
        return AddCamera(*options, args);
    const AccountCommandTools tools {
        [&](bool forWriting, int& status) {
            Failure failure;
            auto store = forWriting ? OpenForWriting(*options, failure) : OpenForReading(*options, failure);
            if (!store)
                status = Fail(failure);
            return store;
        },
        [] { return ReadPasswordInput(); },
    };
    if (const std::optional<int> status = RunAccountCommand(command, args, tools))
        return *status;
    if (command == "--help" || command == "help") {
        std::cout << kUsage << kAccountUsage << kUsageNotes;
        return kExitOk;
    }
    std::cerr << "vistrel-reg: unknown command " << command << '\n' << kUsage << kAccountUsage << kUsageNotes;
    return kExitBadInput;
}

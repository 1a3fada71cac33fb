#include "access/upgrade.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "config/settings.h"
#include "net/internet.h"
#include "net/maker_request.h"
#include "net/server_descriptor.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <system_error>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vistrel {

namespace {

constexpr size_t kEd25519SignatureBytes = 64;
// A stalled server must not keep the thread for ever: less than one byte a
// second for a minute ends the download.
constexpr long kStallSeconds = 60;
constexpr long kConnectTimeoutMs = 30000;
// The thread runs below normal priority.
constexpr int kDownloadNiceness = 5;

// Guards the two variables below. It is held only to copy or assign them, never while the query
// itself runs.
std::mutex g_lock;
std::function<bool()> g_onlineQuery;
std::string g_pendingVersion;

// The result of fclose is dropped here, so a late write error would go unnoticed; fetch therefore
// closes the file itself on the path where that matters.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Pairs init with destroy on each way out of StartInstaller. Copying is deleted because two copies
// would destroy the same actions twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

bool DefaultOnline()
{
    TObrazyKam* set = CameraSet();
    return set && set->internet().Online();
}

// The error is ignored on purpose: the file is often not there at all, and callers carry on either
// way.
void RemoveQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// An empty file gives an empty string, not nullopt. So an empty signature file is reported as
// BadSignature, while one that cannot be opened is NoSignature.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return content;
}

FilePointer CreatePrivateFile(const std::string& path)
{
    // O_TRUNC empties what an interrupted attempt left under the same name. O_CLOEXEC keeps the
    // descriptor out of any program the station starts meanwhile. Mode 0600 has no execute bit,
    // which is why InstallDownloaded needs its chmod.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours to
    // close.
    if (!file)
        ::close(fd);
    return FilePointer(file);
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file)
{
    // libcurl compares the result with the bytes it passed in, so a short write, such as on a full
    // disk, ends the transfer with an error.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

std::string DownloadUrl(const InstallerSource& source, const std::string& suffix)
{
    // Exactly one slash must follow the host: "setup/a.exe" gets one added, "/setup/a.exe" is used
    // as it is. The suffix goes after the file name, which gives the signature's address.
    const bool rooted = !source.path.empty() && source.path.front() == '/';
    return "http://" + source.host + (rooted ? "" : "/") + source.path + suffix;
}

const char* SignatureCheckText(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Valid:
        return "podpis poprawny";
    case SignatureCheck::NoKey:
        return "brak klucza \"Upgrade Key\"";
    case SignatureCheck::BadKey:
        return "klucz \"Upgrade Key\" nie jest kluczem Ed25519";
    case SignatureCheck::NoSignature:
        return "brak podpisu";
    case SignatureCheck::BadSignature:
        return "niepoprawny podpis";
    case SignatureCheck::Unreadable:
        return "nie mozna odczytac pliku";
    }
    return "";
}

}

// ---- Version check ------------------------------------------------------

std::string OwnVersion()
{
    return VISTREL_VERSION;
}

bool IsNewerVersion(const std::string& offered, const std::string& own)
{
    // std::string compares as unsigned bytes, as the station always has.
    return offered.compare(own) > 0;
}

void SetOnlineQuery(std::function<bool()> query)
{
    std::lock_guard lock(g_lock);
    g_onlineQuery = std::move(query);
}

bool IsStationOnline()
{
    // The query is copied under the lock and called after its release, so a slow query blocks
    // nobody and one that calls SetOnlineQuery does not deadlock.
    std::function<bool()> query;
    {
        std::lock_guard lock(g_lock);
        query = g_onlineQuery;
    }
    return query ? query() : DefaultOnline();
}

std::string CheckNewVersion()
{
    // Checked first so that an off-line station does not try to fetch the descriptor.
    if (!IsStationOnline())
        return {};
    // Without a maker's server nothing is ever offered.
    if (General().makerHost.empty())
        return {};
    if (GetDescriptor() != 0)
        return {};
    const TKonfigSerwerVL descriptor = Descriptor();
    // A negative language index turns into a huge size_t here and is caught by the range check
    // below.
    const auto position = static_cast<size_t>(LanguageIndex());
    if (position >= descriptor.version.size())
        return {};
    // Refers into the local descriptor, which must stay in scope until the text is returned.
    const std::string& offered = descriptor.version[position];
    return IsNewerVersion(offered, OwnVersion()) ? offered : std::string();
}

std::string PendingVersion()
{
    std::lock_guard lock(g_lock);
    return g_pendingVersion;
}

void SetPendingVersion(const std::string& version)
{
    std::lock_guard lock(g_lock);
    g_pendingVersion = version;
}

// ---- Download ----------------------------------------------------------

std::optional<InstallerSource> InstallerSourceFor(const TKonfigSerwerVL& descriptor, int languageIndex)
{
    if (!descriptor.loaded || languageIndex < 0)
        return std::nullopt;
    // The file and folder lists are checked separately as their lengths may differ: index 2 with
    // three files but two folders gives no source.
    const auto position = static_cast<size_t>(languageIndex);
    if (position >= descriptor.downloadFile.size() || position >= descriptor.downloadFolder.size())
        return std::nullopt;
    if (descriptor.downloadHost.empty() || descriptor.downloadFile[position].empty())
        return std::nullopt;
    // Folder and file are joined without a separator, so the folder text must bring its own
    // trailing slash. An empty folder is accepted; an empty file name is not.
    return InstallerSource { descriptor.downloadHost,
        descriptor.downloadFolder[position] + descriptor.downloadFile[position] };
}

// The thread uses this object's members, so it must have ended before they go. The finish handler
// still runs during this wait, and what it refers to must live until then.
THTTP_GetFileThread::~THTTP_GetFileThread()
{
    cancel();
    wait();
}

int THTTP_GetFileThread::start(InstallerSource source, std::string localFile, ProgressHandler progress,
    FinishHandler finish)
{
    std::lock_guard lock(m_startLock);
    // The flag stays set until the finish handler has returned, so a start from inside that
    // handler gets -1.
    if (m_running.load())
        return -1;
    // The previous thread has handed over its outcome; only its end remains.
    if (m_thread.joinable())
        m_thread.join();
    // The new thread reads these members without a lock. That holds because they change only here,
    // after the previous thread was joined and before the next one exists.
    m_source = std::move(source);
    m_localFile = std::move(localFile);
    m_progress = std::move(progress);
    m_finish = std::move(finish);
    // A cancel made before start is forgotten here; only one that comes later stops this download.
    m_cancelled = false;
    // Set before the thread exists. Set afterwards, it could overwrite the false that a very short
    // run had already stored, and the object would look busy for good.
    m_running = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_running = false;
        return -1;
    }
    return 0;
}

void THTTP_GetFileThread::cancel()
{
    // The flag goes first, then the sockets. fetch works the other way round, attaching its
    // sockets before it reads the flag, so a cancel that falls between the two steps is still
    // noticed.
    m_cancelled = true;
    m_sockets.shutdownAll();
}

void THTTP_GetFileThread::wait()
{
    // The lock is held during the join, so a start from another thread blocks until the download
    // has ended. Neither handler may call this: the thread would be waiting for itself.
    std::lock_guard lock(m_startLock);
    if (m_thread.joinable())
        m_thread.join();
}

void THTTP_GetFileThread::run()
{
    // Linux takes a thread id here: only this thread is lowered.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kDownloadNiceness);
    DownloadOutcome outcome;
    try {
        outcome = transfer();
    } catch (const std::exception&) {
        outcome = { DownloadResult::Failed, Text(TextId::DownloadError) };
    }
    if (m_finish)
        m_finish(outcome);
    m_running = false;
}

DownloadOutcome THTTP_GetFileThread::transfer()
{
    const std::string partial = m_localFile + kPartialSuffix;
    const std::string signature = m_localFile + kSignatureSuffix;
    // Whatever an earlier attempt left is never taken for this one.
    RemoveQuietly(m_localFile);
    RemoveQuietly(signature);

    std::string error;
    if (fetch(DownloadUrl(m_source, ""), partial, true, error) != 0) {
        if (m_cancelled.load()) {
            WriteLogNow(" Aktualizacja - pobieranie przerwane");
            return { DownloadResult::Cancelled, Text(TextId::DownloadError) };
        }
        WriteLogNow(" Aktualizacja - blad pobierania: " + error);
        return { DownloadResult::Failed, Text(TextId::DownloadError) };
    }
    std::error_code renameError;
    std::filesystem::rename(partial, m_localFile, renameError);
    if (renameError) {
        WriteLogNow(" Aktualizacja - blad zapisu: " + renameError.message());
        return { DownloadResult::Failed, Text(TextId::DownloadError) };
    }

    // A missing signature is not a download error: the check refuses the
    // installer afterwards and says why.
    const std::string signaturePartial = signature + kPartialSuffix;
    if (fetch(DownloadUrl(m_source, kSignatureSuffix), signaturePartial, false, error) == 0) {
        std::filesystem::rename(signaturePartial, signature, renameError);
    } else {
        RemoveQuietly(signaturePartial);
        if (m_cancelled.load()) {
            WriteLogNow(" Aktualizacja - pobieranie przerwane");
            return { DownloadResult::Cancelled, Text(TextId::DownloadError) };
        }
        WriteLogNow(" Aktualizacja - brak podpisu na serwerze: " + error);
    }
    return { DownloadResult::Completed, {} };
}

// Each call uses a fresh curl handle. The early returns leave closing the file to FilePointer;
// after the transfer it is closed by hand so that the result can be checked.
int THTTP_GetFileThread::fetch(const std::string& url, const std::string& file, bool reportProgress,
    std::string& error)
{
    FilePointer out = CreatePrivateFile(file);
    if (!out) {
        error = std::string("nie mozna utworzyc pliku: ") + std::strerror(errno);
        return -1;
    }
    CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        error = "brak uchwytu curl";
        return -1;
    }
    CURL* h = handle.get();
    CurlList headers;
    headers.append("Pragma: no-cache");
    headers.append("Cache-control: no-cache, max-age=0");
    headers.append("Expires: " + ExpiredHttpDate());
    headers.append("Accept: text/html, */*");
    char errorBuffer[CURL_ERROR_SIZE] {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Vistrel)");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this a reply of 400 or above would count as success, and the server's error page
    // would be stored as the installer.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, out.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // libcurl calls the progress function only when this option is 0. The function is needed even
    // when progress is not reported, because it also polls the cancel flag.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &THTTP_GetFileThread::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    m_reportProgress = reportProgress;
    // No real byte count is -1, so the first callback differs from the stored pair and is passed
    // on even when it says 0 of 0.
    m_lastReceived = -1;
    m_lastTotal = -1;
    m_sockets.attach(h);
    // A cancel that came before the sockets were known is not lost.
    if (m_cancelled.load()) {
        error = "przerwane";
        return -1;
    }
    const CURLcode code = curl_easy_perform(h);
    // fclose flushes the buffered tail, so a full disk may show only here. release gives up
    // ownership first; otherwise FilePointer would close the file a second time.
    const bool closed = std::fclose(out.release()) == 0;
    if (code != CURLE_OK) {
        // libcurl does not fill the buffer for every error; the general text for the code stands
        // in when it is empty.
        error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        return -1;
    }
    if (!closed) {
        error = "blad zapisu pliku";
        return -1;
    }
    return 0;
}

int THTTP_GetFileThread::progress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* thread = static_cast<THTTP_GetFileThread*>(self);
    // A nonzero result makes curl_easy_perform end with an error, which transfer then recognises
    // as a cancel by the same flag.
    if (thread->m_cancelled.load())
        return 1;
    if (!thread->m_reportProgress || !thread->m_progress)
        return 0;
    // libcurl calls at least once a second even when nothing moved.
    if (received == thread->m_lastReceived && total == thread->m_lastTotal)
        return 0;
    thread->m_lastReceived = received;
    thread->m_lastTotal = total;
    thread->m_progress(static_cast<int64_t>(received), static_cast<int64_t>(total));
    return 0;
}

int StartDownload(THTTP_GetFileThread& thread, THTTP_GetFileThread::ProgressHandler progress,
    THTTP_GetFileThread::FinishHandler finish)
{
    if (GetDescriptor() != 0)
        return -1;
    const std::optional<InstallerSource> source = InstallerSourceFor(Descriptor(), LanguageIndex());
    if (!source)
        return -1;
    // The folder and the file name are joined directly, so programFolder has to end with a slash.
    return thread.start(*source, Paths().programFolder + kInstallerFile, std::move(progress), std::move(finish));
}

// ---- Verification and installation -------------------------------------

SignatureCheck VerifyInstallerSignature(const std::string& file, const std::string& signatureFile,
    const std::string& publicKeyPem)
{
    if (publicKeyPem.empty())
        return SignatureCheck::NoKey;
    // The BIO reads the string's own memory without copying it, so publicKeyPem must outlive it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio)
        return SignatureCheck::BadKey;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Only the key type the maker signs with counts; any other would let a
    // weaker or different scheme through.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return SignatureCheck::BadKey;

    const std::optional<std::string> signature = ReadWholeFile(signatureFile);
    if (!signature)
        return SignatureCheck::NoSignature;
    // A wrong length is refused before the installer, possibly a large file, is read into memory.
    if (signature->size() != kEd25519SignatureBytes)
        return SignatureCheck::BadSignature;
    const std::optional<std::string> content = ReadWholeFile(file);
    if (!content)
        return SignatureCheck::Unreadable;

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context)
        return SignatureCheck::BadSignature;
    // Ed25519 hashes internally: no digest, one-shot verification.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SignatureCheck::BadSignature;
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors. Testing
    // for plain nonzero would take an error for a valid signature.
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
        signature->size(), reinterpret_cast<const unsigned char*>(content->data()), content->size());
    return verified == 1 ? SignatureCheck::Valid : SignatureCheck::BadSignature;
}

// The link follows the running file through a rename, so the path has to be read before
// RenameRunningProgram; afterwards it gives the name with the version.
std::string RunningProgramFile()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

int RenameRunningProgram(const std::string& programFile, const std::string& version)
{
    if (programFile.empty())
        return -1;
    std::error_code error;
    std::filesystem::rename(programFile, programFile + "_" + version, error);
    return error ? -1 : 0;
}

int StartInstaller(const std::string& file, const std::string& folder)
{
    if (file.empty())
        return -1;
    // These actions run in the child, in the order added, before the program is executed. A
    // relative file would therefore be looked up from folder. Output and error streams stay those
    // of the station.
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
    // The station's descriptors (its single-instance lock among them) stay
    // with the station.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    SpawnAttributes attributes;
    // In a session of its own the installer does not get the signals a terminal sends to the
    // station's process group.
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);

    // The argument list needs writable char pointers, hence the copy; it must live until
    // posix_spawn returns.
    std::string program = file;
    std::vector<char*> args { program.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &spawn.actions, &attributes.attributes, args.data(), environ) != 0)
        return -1;
    // Nobody waits for the installer; this only keeps it from lingering as
    // a zombie once it ends.
    try {
        // pid is captured by value since the detached thread outlives this call. waitpid is
        // repeated when a signal interrupts it. If no thread can be made, the installer runs all
        // the same.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return 0;
}

// The signature is checked before the file is made executable, and the program is renamed only
// after both. A refusal or a failed chmod thus leaves the running program's name untouched. After
// NotStarted the download stays on disk.
InstallResult InstallDownloaded(const InstallRequest& request)
{
    const std::string signature = request.installerFile + kSignatureSuffix;
    const SignatureCheck check = VerifyInstallerSignature(request.installerFile, signature, request.publicKeyPem);
    if (check != SignatureCheck::Valid) {
        WriteLogNow(std::string(" Aktualizacja - instalator odrzucony: ") + SignatureCheckText(check));
        // Both files go, so a refused installer cannot be picked up later; another try needs a new
        // download.
        RemoveQuietly(request.installerFile);
        RemoveQuietly(signature);
        return InstallResult::Refused;
    }
    // Owner only: the verified file is the one that runs.
    if (::chmod(request.installerFile.c_str(), 0700) != 0) {
        WriteLogNow(" Aktualizacja - blad uruchomienia instalatora");
        return InstallResult::NotStarted;
    }
    // A failed rename, or an empty programFile, does not stop the installation. The result is kept
    // so that only a rename that took place is undone below.
    const bool renamed = RenameRunningProgram(request.programFile, request.ownVersion) == 0;
    if (StartInstaller(request.installerFile, request.folder) != 0) {
        // Without an installer the station must still start under its name.
        if (renamed) {
            std::error_code ignored;
            std::filesystem::rename(request.programFile + "_" + request.ownVersion, request.programFile, ignored);
        }
        WriteLogNow(" Aktualizacja - blad uruchomienia instalatora");
        return InstallResult::NotStarted;
    }
    WriteLogNow(" Aktualizacja - uruchomiono instalator");
    return InstallResult::Started;
}

}

#pragma once

#include "net/curl_handle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vistrel {

struct TKonfigSerwerVL;

// Files of an upgrade in the program folder. The installer arrives under
// the partial name and gets its own name only once it is complete, so a
// cut-off download can never be taken for an installer.
inline constexpr const char* kInstallerFile = "Vistrel-upgrade.exe";
inline constexpr const char* kPartialSuffix = ".part";
// The detached Ed25519 signature: the 64 raw bytes over the whole
// installer, served beside it on the download server.
inline constexpr const char* kSignatureSuffix = ".sig";

// ---- Version check ------------------------------------------------------

// The FileVersion text of this program, such as "3.2.0.0".
std::string OwnVersion();

// True when offered is greater than own in a byte-by-byte text comparison:
// "3.2.0.1" is newer than "3.2.0.0", "3.10.0.0" is not newer than "3.9.0.0".
// An empty offer is never newer.
bool IsNewerVersion(const std::string& offered, const std::string& own);

// Whether the Internet manager reports the station on line. The default asks
// the camera set's manager (false before the grid exists); tests replace it.
// An empty function restores the default.
void SetOnlineQuery(std::function<bool()> query);
bool IsStationOnline();

// The start-up check and the dialog's button: the version offered for the
// current language when the station is on line, the descriptor can be had
// and the offer is newer than OwnVersion(); otherwise "". Main thread; it
// blocks while the descriptor is fetched (once per run).
std::string CheckNewVersion();

// The answer of the last check, kept by its callers.
std::string PendingVersion();
void SetPendingVersion(const std::string& version);

// ---- Download ----------------------------------------------------------

// Where the installer of one language lies: "http://" + host + path.
struct InstallerSource {
    std::string host; // host[:port]
    std::string path; // download folder + download file
};

// The source for the language at position languageIndex of a loaded
// descriptor; nothing when the descriptor is not loaded or names no file.
std::optional<InstallerSource> InstallerSourceFor(const TKonfigSerwerVL& descriptor, int languageIndex);

enum class DownloadResult { Completed, Failed, Cancelled };

struct DownloadOutcome {
    DownloadResult result { DownloadResult::Failed };
    // "" after a complete download, entry 179 after any failure or a cancel.
    std::string errorText;
};

// The download thread: one GET of the installer into the program folder,
// then one of its signature. Progress and the outcome are reported on the
// download thread; the owner hands them to its own thread.
class THTTP_GetFileThread {
public:
    // received bytes so far and the reply's content length (0 while unknown
    // or when the server sends none).
    using ProgressHandler = std::function<void(int64_t received, int64_t total)>;
    using FinishHandler = std::function<void(const DownloadOutcome& outcome)>;

    THTTP_GetFileThread() = default;
    // Cancels a running download and waits for its thread.
    ~THTTP_GetFileThread();
    THTTP_GetFileThread(const THTTP_GetFileThread&) = delete;
    THTTP_GetFileThread& operator=(const THTTP_GetFileThread&) = delete;

    // Starts the download of source into localFile (its partial name first).
    // 0 started; -1 when a download is running or no thread could be made.
    int start(InstallerSource source, std::string localFile, ProgressHandler progress, FinishHandler finish);
    // Any thread: closes the connection; the thread ends with entry 179.
    void cancel();
    // From start until the finish handler has returned.
    bool isRunning() const { return m_running.load(); }
    // Waits for a started thread to end (the owner's shutdown, tests).
    void wait();

private:
    void run();
    DownloadOutcome transfer();
    // GET url into file; 0, or -1 with the reason in error.
    int fetch(const std::string& url, const std::string& file, bool reportProgress, std::string& error);
    static int progress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);

    InstallerSource m_source;
    std::string m_localFile;
    ProgressHandler m_progress;
    FinishHandler m_finish;
    std::thread m_thread;
    std::mutex m_startLock;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_cancelled { false };
    AbortableSockets m_sockets;
    bool m_reportProgress { false }; // download thread only
    curl_off_t m_lastReceived { -1 };
    curl_off_t m_lastTotal { -1 };
};

// Takes the installer's source from the descriptor (fetched when it is not
// loaded yet) for the current language and starts thread with the local
// file "Vistrel-upgrade.exe" in the program folder. 0 started, -1 not.
int StartDownload(THTTP_GetFileThread& thread, THTTP_GetFileThread::ProgressHandler progress,
    THTTP_GetFileThread::FinishHandler finish);

// ---- Verification and installation -------------------------------------

enum class SignatureCheck { Valid, NoKey, BadKey, NoSignature, BadSignature, Unreadable };

// Checks signatureFile (64 raw bytes) over the whole of file with the
// Ed25519 public key in publicKeyPem. Only Valid lets an installer run.
SignatureCheck VerifyInstallerSignature(const std::string& file, const std::string& signatureFile,
    const std::string& publicKeyPem);

// The running program's file (empty when it cannot be found).
std::string RunningProgramFile();

// Renames programFile to programFile + "_" + version, so the installer can
// put the new program under its name. 0, or -1 (callers ignore it).
int RenameRunningProgram(const std::string& programFile, const std::string& version);

// Starts file with folder as its working directory, in a session of its own,
// without waiting for it and never through a shell. 0 started, -1 not.
int StartInstaller(const std::string& file, const std::string& folder);

struct InstallRequest {
    std::string installerFile; // the complete download
    std::string publicKeyPem;  // "Upgrade Key"
    std::string programFile;   // renamed aside before the installer runs; "" leaves it
    std::string ownVersion;
    std::string folder;        // the installer's working directory
};

enum class InstallResult {
    Started,   // verified, program renamed (failure ignored), installer running
    Refused,   // no key, no signature or a bad one: installer and signature deleted
    NotStarted // verified, but the installer could not be started: program name restored
};

// The end of a successful download: verify, rename the running program,
// run the installer. Every refusal is logged; nothing unverified is run.
InstallResult InstallDownloaded(const InstallRequest& request);

}

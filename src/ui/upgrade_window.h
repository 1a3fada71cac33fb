#pragma once

#include "access/upgrade.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vistrel {

enum class UpgradeWindowState { NoOffer = 0, Offering = 1, Downloading = 2, Finished = 3 };

// The upgrade window: offers the pending version, downloads the installer
// with a progress bar and a way to cancel, and finally runs the verified
// installer. The download thread's reports are posted to the GUI thread.
class TForm3 : public QDialog {
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    int ApplyUpgradeTexts();

    // Shows the offer of PendingVersion() modally (only while the station is
    // on line and a version is pending; otherwise nothing happens).
    void OfferUpgrade();
    // The offer's state and texts without showing the window. False when
    // there is nothing to offer.
    bool prepareOffer();

    // "Tak": starts the download. "Nie" and "Przerwij"/"OK" close the window.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // The completion handler: "" after a complete download, else the error.
    void FinishDownload(const std::string& errorText);

    UpgradeWindowState state() const { return m_state; }
    // Until the thread has handed its outcome to the GUI thread's queue.
    bool isDownloadRunning() const { return m_download.isRunning(); }

    // Seams for the desktop face's tests.
    std::function<bool()> confirmCancel;                                 // entry 173 box; true = "Yes"
    std::function<InstallResult(const InstallRequest&)> install;         // InstallDownloaded
    std::function<std::string()> programFile;                            // RunningProgramFile
    uint32_t installDelayMs { 1000 };

    QLabel* Label5 { nullptr };
    QLabel* Label6 { nullptr };
    QPushButton* Button1 { nullptr };
    QPushButton* Button2 { nullptr };
    QPushButton* Button3 { nullptr };
    QProgressBar* progressBar() const { return m_progress; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Whether the window may close now; asks first while downloading.
    bool mayClose();
    void enterDownloading();
    void showFailure(const std::string& errorText);
    // Download thread: keeps the newest values and posts one update.
    void progressArrived(int64_t received, int64_t total);
    void applyProgress();
    void downloadFinished(const DownloadOutcome& outcome);

    UpgradeWindowState m_state { UpgradeWindowState::NoOffer };
    QProgressBar* m_progress { nullptr };
    // True while the window waits for the download it started; a download
    // given up with "Przerwij" never leads to an installation.
    bool m_awaitingDownload { false };
    std::atomic<int64_t> m_received { 0 };
    std::atomic<int64_t> m_total { 0 };
    std::atomic<bool> m_progressPosted { false };
    THTTP_GetFileThread m_download;
};

}

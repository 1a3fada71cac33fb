#include "ui/upgrade_window.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "base/waits.h"
#include "config/settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <climits>

namespace vistrel {

namespace {

constexpr int kClientWidth = 389;
constexpr int kClientHeight = 109;
constexpr int kLabelMargin = 12;
constexpr int kButtonTop = 76;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

QString Entry(TextId entry) { return QString::fromStdString(Text(entry)); }

// The table's line breaks are CR LF pairs written the other way round; a
// label wants only the line feed.
QString LabelText(const std::string& text)
{
    return QString::fromStdString(text).remove(QChar('\r'));
}

bool AskCancel(QWidget* parent)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(parent, Entry(TextId::Vistrel),
        Entry(TextId::StopTheDownload), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

}

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("Form3");
    setFixedSize(kClientWidth, kClientHeight);
    setModal(true);

    Label5 = new QLabel(this);
    Label5->setObjectName("Label5");
    Label6 = new QLabel(this);
    Label6->setObjectName("Label6");
    Label6->setWordWrap(true);
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(this);
    Button2->setObjectName("Button2");
    Button3 = new QPushButton(this);
    Button3->setObjectName("Button3");
    // The pair sits 10 pixels either side of the middle: Button1 spans 109 to 184 and Button2
    // starts at 204. Button3 is centred at 157 and overlaps both, so it is never shown together
    // with them.
    Button1->setGeometry(kClientWidth / 2 - kButtonWidth - 10, kButtonTop, kButtonWidth, kButtonHeight);
    Button2->setGeometry(kClientWidth / 2 + 10, kButtonTop, kButtonWidth, kButtonHeight);
    Button3->setGeometry((kClientWidth - kButtonWidth) / 2, kButtonTop, kButtonWidth, kButtonHeight);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName("ProgressBar");
    m_progress->setGeometry(40, 42, 313, 16);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->setFormat("%p%");
    m_progress->setAlignment(Qt::AlignCenter);
    QFont barFont("MS Sans Serif");
    barFont.setBold(true);
    m_progress->setFont(barFont);
    // Separate blocks shading from navy to white.
    m_progress->setStyleSheet("QProgressBar { border: 1px solid grey; background: white; }"
                              "QProgressBar::chunk { width: 8px; margin: 1px;"
                              " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 navy, stop:1 white); }");
    m_progress->hide();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    ApplyUpgradeTexts();
}

TForm3::~TForm3()
{
    // The thread ends before the window goes: its last reports are dropped
    // with the window's pending events.
    m_download.cancel();
    m_download.wait();
}

int TForm3::ApplyUpgradeTexts()
{
    setWindowTitle(Entry(TextId::VistrelAutoUpgrade));
    return 0;
}

bool TForm3::prepareOffer()
{
    const std::string pending = PendingVersion();
    if (pending.empty() || !IsStationOnline())
        return false;
    m_state = UpgradeWindowState::Offering;
    Label6->setGeometry(kLabelMargin, 12, kClientWidth - 2 * kLabelMargin, 34);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label6->setText(LabelText(
        Text(TextId::YouHaveInstalledVersion) + OwnVersion() + ". " + Text(TextId::NRUpToDateLatestVersion) + pending));
    Label6->show();
    Label5->setGeometry(kLabelMargin, 50, kClientWidth - 2 * kLabelMargin, 20);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5->setText(Entry(TextId::DownloadAndInstallItNow));
    Label5->show();
    Button1->setText(Entry(TextId::Yes));
    Button2->setText(Entry(TextId::No));
    Button1->show();
    Button2->show();
    Button3->hide();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->hide();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    return true;
}

void TForm3::OfferUpgrade()
{
    if (!prepareOffer())
        return;
    // exec() runs its own event loop until the window closes, so the download and the installation
    // take place inside this call.
    exec();
}

void TForm3::Button1Click()
{
    enterDownloading();
    m_received = 0;
    m_total = 0;
    const int started = StartDownload(
        m_download, [this](int64_t received, int64_t total) { progressArrived(received, total); },
        [this](const DownloadOutcome& outcome) {
            QMetaObject::invokeMethod(this, [this, outcome] { downloadFinished(outcome); }, Qt::QueuedConnection);
        });
    if (started != 0) {
        FinishDownload(Text(TextId::DownloadError));
        return;
    }
    m_awaitingDownload = true;
}

void TForm3::Button2Click()
{
    close();
}

void TForm3::Button3Click()
{
    close();
}

void TForm3::enterDownloading()
{
    m_state = UpgradeWindowState::Downloading;
    Label5->setGeometry(kLabelMargin, 16, kClientWidth - 2 * kLabelMargin, 20);
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label5->setText(Entry(TextId::PleaseWaitDownloading));
    Label6->hide();
    Button1->hide();
    Button2->hide();
    Button3->setText(Entry(TextId::Terminate));
    Button3->show();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->show();
    repaint();
}

void TForm3::progressArrived(int64_t received, int64_t total)
{
    // The values are stored before the flag is tested, so a report that posts nothing still leaves
    // its numbers for the update already queued.
    m_received = received;
    m_total = total;
    // However fast the bytes come, one update at a time waits in the queue.
    if (m_progressPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { applyProgress(); }, Qt::QueuedConnection);
}

void TForm3::applyProgress()
{
    // The flag is cleared before the values are read. In the opposite order, a report arriving
    // between the two steps would neither be read nor post an update.
    m_progressPosted = false;
    if (m_state != UpgradeWindowState::Downloading)
        return;
    int64_t received = m_received.load();
    int64_t total = m_total.load();
    // Without a content length the bar can only say that something moves.
    if (total <= 0) {
        // A range of 0 to 0 switches the bar to its busy display.
        m_progress->setRange(0, 0);
        return;
    }
    // The bar takes int values, so both numbers are halved together to keep their ratio. A total
    // of 6,000,000,000 with 1,500,000,000 received becomes 1,500,000,000 with 375,000,000, still a
    // quarter.
    while (total > INT_MAX) {
        total >>= 1;
        received >>= 1;
    }
    m_progress->setRange(0, static_cast<int>(total));
    // QProgressBar ignores a value outside its range, so a count above the total is capped to show
    // a full bar.
    m_progress->setValue(static_cast<int>(std::min(received, total)));
}

void TForm3::downloadFinished(const DownloadOutcome& outcome)
{
    // The user gave this download up; what it brings is not installed.
    if (!m_awaitingDownload)
        return;
    m_awaitingDownload = false;
    applyProgress();
    FinishDownload(outcome.errorText);
}

void TForm3::FinishDownload(const std::string& errorText)
{
    m_state = UpgradeWindowState::Finished;
    Label6->setGeometry(kLabelMargin, 42, kClientWidth - 2 * kLabelMargin, 30);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label6->show();
    m_progress->hide();
    Button3->setText("OK");
    Button3->show();
    if (!errorText.empty()) {
        showFailure(errorText);
        return;
    }
    Label5->setText(Entry(TextId::DownloadFinished));
    Label6->setText(Entry(TextId::AfterTheInstallationCloseTheProgram));

    Delay(installDelayMs);
    InstallRequest request;
    request.installerFile = Paths().programFolder + kInstallerFile;
    request.publicKeyPem = General().upgradeKey;
    request.programFile = programFile ? programFile() : RunningProgramFile();
    request.ownVersion = OwnVersion();
    request.folder = Paths().programFolder;
    const InstallResult result = install ? install(request) : InstallDownloaded(request);
    switch (result) {
    case InstallResult::Started:
        return;
    case InstallResult::Refused:
    case InstallResult::NotStarted:
        showFailure(Text(TextId::DownloadError));
        return;
    }
}

void TForm3::showFailure(const std::string& errorText)
{
    Label5->setText(Entry(TextId::DownloadWasStopped));
    Label6->setText(LabelText(errorText));
}

bool TForm3::mayClose()
{
    if (m_state != UpgradeWindowState::Downloading)
        return true;
    const bool confirmed = confirmCancel ? confirmCancel() : AskCancel(this);
    if (!confirmed)
        return false;
    // Cleared before the cancel so that an outcome already in the queue is ignored by
    // downloadFinished. The thread is not waited for here; the destructor does that.
    m_awaitingDownload = false;
    m_download.cancel();
    return true;
}

void TForm3::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // This has to come before the base call: QDialog::closeEvent calls reject() on a visible
    // dialog, and in the Downloading state that would ask the user a second time.
    m_state = UpgradeWindowState::NoOffer;
    QDialog::closeEvent(event);
}

void TForm3::reject()
{
    // Escape is a close like any other: downloading, it asks first.
    if (!mayClose())
        return;
    m_state = UpgradeWindowState::NoOffer;
    QDialog::reject();
}

}

#include "camera/offline_notice.h"

#include "base/added_texts.h"
#include "base/datetime.h"
#include "base/language.h"
#include "base/log.h"
#include "base/tick.h"
#include "camera/camera_unit.h"
#include "camera/event_reports.h"
#include "config/settings.h"
#include "net/notice_mailer.h"

namespace vistrel {

namespace {

constexpr int kProductNameEntry = 119;
constexpr int kCheckIntervalMs = 1000;

bool CanMail(const CameraSettings& settings) { return !settings.emailAdres.empty() && !settings.smtpHost.empty(); }

std::string CameraLabel(int number, const CameraSettings& settings)
{
    return std::to_string(number) + " (" + settings.nazwaKam + ")";
}

}

OfflineNotice::OfflineNotice(TObrazKam& camera)
    : m_camera(camera)
{
    m_timer.setInterval(kCheckIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { check(); });
}

OfflineNotice::~OfflineNotice() = default;

void OfflineNotice::sourceLost()
{
    if (m_lost)
        return;
    m_lost = true;
    m_lostTick = TickCount();
    m_lostAt = DateTimeToString(Now());
    m_timer.start();
}

void OfflineNotice::check()
{
    if (!m_lost || m_alerted || TicksSince(m_lostTick) < static_cast<uint32_t>(alertDelay().count()))
        return;
    const auto settings = m_camera.settings();
    if (!settings->notifyOffline)
        return;
    m_alerted = true;
    m_timer.stop();
    WriteCameraLog(m_camera.number(), " Kamera utracona od " + m_lostAt + ", powiadomienie wyslane");
    tell(*settings, true,
        NowString() + Text(AddedText::OfflineAlert) + CameraLabel(m_camera.number(), *settings) + ", "
            + Text(AddedText::LostSince) + m_lostAt);
}

void OfflineNotice::sourceBack()
{
    const bool alerted = m_alerted;
    const uint32_t away = TicksSince(m_lostTick);
    cameraStopped();
    m_alerted = false;
    if (!alerted)
        return;
    const auto settings = m_camera.settings();
    WriteCameraLog(m_camera.number(), " Kamera wrocila, powiadomienie wyslane");
    tell(*settings, false,
        NowString() + Text(AddedText::BackAlert) + CameraLabel(m_camera.number(), *settings) + Text(AddedText::AwayFor)
            + std::to_string((away + 500) / 1000) + " s");
}

void OfflineNotice::cameraStopped()
{
    m_timer.stop();
    m_lost = false;
}

void OfflineNotice::tell(const CameraSettings& settings, bool offline, const std::string& line)
{
    if (NoticeMailer* mailer = mailerFor(settings))
        mailer->post(Text(kProductNameEntry), line);
    ReportOfflineAlert(m_camera.number(), offline);
    m_camera.postWebhook(settings, offline ? "offline" : "online");
}

NoticeMailer* OfflineNotice::mailerFor(const CameraSettings& settings)
{
    if (!CanMail(settings))
        return nullptr;
    const ServerAccount account = settings.smtpAccount();
    // The password is part of the account: a new one takes a new mailer.
    const std::string key = account.host + '\n' + std::to_string(account.port) + '\n' + account.user + '\n'
        + account.password + '\n' + std::to_string(static_cast<int>(account.tls)) + '\n' + account.caFile + '\n'
        + (settings.smtpAutent ? "1" : "0") + '\n' + settings.emailAdres;
    if (!m_mailer || key != m_mailerKey) {
        m_mailer = std::make_unique<NoticeMailer>(m_camera.number(), account,
            settings.smtpAutent ? SmtpAuthentication::Login : SmtpAuthentication::None, settings.emailAdres);
        m_mailerKey = key;
    }
    return m_mailer.get();
}

}

/*
 * Builds the alarm message for a camera and hands it, with the gateway account, to that camera's
 * SMS worker. RaiseSmsAlarm works from one settings snapshot and fills in the account and the
 * gateway sites before it asks the worker to send. The worker is made with two callbacks, so the
 * login and the station address are read when the callbacks run, not when the worker is built.
 * With VISTREL_SMS_ALARMS off, the factory returns a plain CameraWorker and raising an alarm does
 * nothing.
 */
#include "camera/sms_alarm.h"

#include "camera/camera_worker.h"

#if VISTREL_SMS_ALARMS
#include "base/datetime.h"
#include "base/language.h"
#include "camera/camera_unit.h"
#include "camera/network_workers.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "net/internet.h"
#include "net/sms_gateway.h"
#endif

namespace vistrel {

#if VISTREL_SMS_ALARMS

namespace {

constexpr int kProductNameEntry = 119;
constexpr int kCameraWordEntry = 200;
constexpr int kMotionDetectedEntry = 213;

std::string AlarmText(const TObrazKam& camera)
{
    const std::shared_ptr<const CameraSettings> settings = camera.settings();
    const std::string number = std::to_string(camera.number());
    // The WAP push text has no time, camera name or custom text: for camera 3 it is the two
    // language entries joined by "-", then "3".
    if (settings->smsTyp == kSmsWapPush)
        return Text(kProductNameEntry) + "-" + Text(kCameraWordEntry) + number;
    return NowString() + Text(kMotionDetectedEntry) + number + "(" + settings->nazwaKam + ")" + settings->powiadText;
}

}

std::unique_ptr<CameraWorker> MakeSmsWorker(int cameraIndex, TInternet& internet)
{
    // Both readers run on the thread that hands the message over: the
    // main thread, which owns the store.
    auto credentials = [](std::string& user, std::string& password) {
        return ReadUserName(user) == 0 && ReadPassword(password) == 0 && !user.empty() && !password.empty();
    };
    // Holds internet by reference, so it has to outlive the worker.
    auto baseUrl = [&internet] { return internet.StationBaseUrl(); };
    return std::make_unique<SmsWorker>(cameraIndex, internet, credentials, baseUrl);
}

void RaiseSmsAlarm(TObrazKam& camera)
{
    const std::shared_ptr<const CameraSettings> snapshot = camera.settings();
    const CameraSettings& settings = *snapshot;
    if (!settings.zezwSms)
        return;
    // The cast gives null when the slot holds another kind of worker, and the alarm then ends
    // without a message.
    auto* worker = dynamic_cast<SmsWorker*>(&camera.worker(static_cast<int>(WorkerSlot::Sms)));
    if (!worker || worker->CheckStalled(0) || settings.smsBramka < 0)
        return;
    SmsAccount account;
    account.gateway = settings.smsBramka;
    account.mode = settings.smsTyp;
    account.phone = settings.smsTel;
    account.user = settings.smsUser;
    account.password = settings.smsPass;
    account.sender = settings.smsApiId;
    worker->sender().setAccount(account);
    if (SettingsStore* store = Store())
        worker->sender().setSites(LoadSmsGatewaySites(*store));
    worker->SendAlarmSms(AlarmText(camera));
}

#else

std::unique_ptr<CameraWorker> MakeSmsWorker(int, TInternet&) { return std::make_unique<CameraWorker>(); }

void RaiseSmsAlarm(TObrazKam&) { }

#endif

}

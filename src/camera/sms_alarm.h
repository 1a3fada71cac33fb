#pragma once

#include <memory>

namespace vistrel {

class CameraWorker;
class TInternet;
class TObrazKam;

// The camera's SMS worker: the gateway sender in a station built with
// SmsAlarmsEnabled, an idle worker that sends nothing otherwise.
std::unique_ptr<CameraWorker> MakeSmsWorker(int cameraIndex, TInternet& internet);

// At an alarm's start: the SMS to the camera's "SMS tel" when "Zezw SMS"
// is set (main thread). Nothing without SmsAlarmsEnabled.
void RaiseSmsAlarm(TObrazKam& camera);

}

#pragma once

#include <mutex>

namespace vistrel {

// The alarm jobs that keep a dial-up fallback line up.
enum class AlarmJob { PreRecordingUpload, EventUpload, Email, Sms };

// What the upload and alert workers need of the Internet link. The
// Internet manager implements it; every call may come from a worker thread.
class SenderLink {
public:
    virtual ~SenderLink() = default;

    virtual int connectMode() const = 0;
    virtual bool isOnline() const = 0;
    virtual int Dial() = 0;
    virtual int HangUp() = 0;
    virtual void RestartDisconnectTimer() = 0;
    // "DisConnect delay" in minutes.
    virtual int disconnectDelay() const = 0;
    // Whether a worker of another alarm kind than job, of any camera, is busy.
    virtual bool isOtherAlarmJobBusy(AlarmJob job) const = 0;
};

// After an alarm job in mode 3: restart the disconnect delay, or hang up at
// once when there is no delay and no other alarm job runs. Exceptions are
// caught and logged as " <source> Watek (dodatek) <kind>".
void ApplyDialUpRule(SenderLink& link, AlarmJob job, const char* source, int kind);

// Serialises the forced stopping of workers across the process.
std::mutex& WorkerStopLock();

// Lowers the calling thread's scheduling priority a little, as the workers'
// threads run below the capture and the user interface.
void LowerThreadPriority();

}

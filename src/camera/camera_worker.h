#pragma once

#include <cstdint>
#include <string>

namespace vistrel {

// Kinds of a camera's background senders: FTP kinds 1…6 sit in slots 0…5,
// then the e-mail sender and the SMS sender.
enum class WorkerSlot { WwwImage = 0, WapImage = 1, PreRecordingFilm = 2, EventFilm = 3, Reserved5 = 4,
    Reserved6 = 5, Email = 6, Sms = 7 };

// One background sender of a camera. The uploads, e-mail and SMS workers
// plug in here; until they do, a camera gets idle workers that accept
// nothing, so recording and alarms run without a network.
class CameraWorker {
public:
    virtual ~CameraWorker() = default;

    // Stops a sender stuck for longer than its watchdog allows; then tells
    // whether it is busy.
    virtual bool CheckStalled(uint32_t) { return isBusy(); }
    virtual bool isBusy() const { return false; }
    virtual void SendFileAsync(const std::string& /*localFolder*/, const std::string& /*fileName*/,
        const std::string& /*remoteFolder*/)
    {
    }
    virtual void SendAlarmMail(const std::string& /*text*/, const std::string& /*picturePath*/) { }
    // 0 started, -1 refused (busy, or no SMS channel in this station).
    virtual int SendAlarmSms(const std::string& /*text*/) { return -1; }
    // Waits up to timeoutMs for the worker's thread; 0 when it ended.
    virtual int StopWorker(uint32_t /*timeoutMs*/) { return 0; }
    virtual void Disconnect() { }
    // The file being uploaded now, for the disk clean-up.
    virtual bool isUploading(const std::string& /*path*/) const { return false; }
};

}

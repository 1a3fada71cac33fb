#include "net/sender_link.h"

#include "base/log.h"
#include "config/settings.h"
#include "net/caught_cause.h"

#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vistrel {

void ApplyDialUpRule(SenderLink& link, AlarmJob job, const char* source, int kind)
{
    try {
        if (link.connectMode() != kConnectDialUpFallback)
            return;
        if (link.disconnectDelay() >= 1) {
            link.RestartDisconnectTimer();
            return;
        }
        if (!link.isOtherAlarmJobBusy(job))
            link.HangUp();
    } catch (...) {
        WriteLogNow(
            std::string(" ") + source + " Watek (dodatek) " + std::to_string(kind) + " (" + CaughtCause() + ")");
    }
}

std::mutex& WorkerStopLock()
{
    static std::mutex lock;
    return lock;
}

void LowerThreadPriority()
{
    // Linux keeps a nice value per thread, so the thread id limits the change to the caller.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    setpriority(PRIO_PROCESS, tid, current + 1);
}

}

/*
 * Swaps the process's face atomically, putting the do-nothing one in place of null.
 */
#include "base/station_ui.h"

#include <atomic>

namespace vistrel {

namespace {
NullStationUi g_nullUi;
std::atomic<StationUi*> g_ui { &g_nullUi };
}

StationUi& Ui() { return *g_ui.load(std::memory_order_acquire); }

void SetUi(StationUi* ui) { g_ui.store(ui ? ui : &g_nullUi, std::memory_order_release); }

}

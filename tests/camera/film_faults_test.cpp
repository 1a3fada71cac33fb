#include "camera/film_faults.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// A lasting failure is one line at once, then one a minute with the frames
// lost meanwhile; the cause of the failure ends each line it is given to.
TEST(FilmFaults, ReportsACauseOnceAMinuteAndTheRecoveryOnce)
{
    FilmFaults faults;
    const std::string cause = "storing a frame: std::bad_alloc [recording_control.cpp:200]";
    EXPECT_EQ(
        faults.frameLost(1000, FilmFault::WriteFailed, "Kam1.avi", cause), " Blad zapisu filmu Kam1.avi: " + cause);
    for (uint32_t now = 1100; now < 1000 + FilmFaults::kReportIntervalMs; now += 100)
        EXPECT_EQ(faults.frameLost(now, FilmFault::WriteFailed, "Kam1.avi", cause), std::nullopt) << now;
    EXPECT_EQ(faults.frameLost(1000 + FilmFaults::kReportIntervalMs, FilmFault::WriteFailed, "Kam1.avi", cause),
        " Blad zapisu filmu Kam1.avi: " + cause + " (600 klatek nie zapisanych)");
    // Another kind of failure is news at once.
    EXPECT_EQ(faults.frameLost(61100, FilmFault::NoDiskSpace, {}), " Brak miejsca na dysku - zapis wstrzymany");
    EXPECT_EQ(faults.frameStored(), " Zapis filmu wznowiony po 602 klatkach nie zapisanych");
    EXPECT_EQ(faults.frameStored(), std::nullopt);
}

}
}

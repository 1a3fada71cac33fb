#include "camera/film_faults.h"

namespace vistrel {

namespace {

std::string FaultText(FilmFault fault, const std::string& film)
{
    switch (fault) {
    case FilmFault::NoDiskSpace:
        return " Brak miejsca na dysku - zapis wstrzymany";
    case FilmFault::OpenFailed:
        return " Blad otwarcia filmu " + film;
    case FilmFault::CompressFailed:
        return " Blad kompresji";
    case FilmFault::WriteFailed:
        break;
    }
    return " Blad zapisu filmu " + film;
}

}

std::optional<std::string> FilmFaults::frameLost(
    uint32_t now, FilmFault fault, const std::string& film, const std::string& cause)
{
    ++m_lostSinceReport;
    ++m_lostInAll;
    // A new kind of failure is news; the same one again waits its minute.
    const bool news = !m_failing || fault != m_fault;
    if (!news && now - m_lastReport < kReportIntervalMs)
        return std::nullopt;
    std::string line = FaultText(fault, film);
    if (!cause.empty())
        line += ": " + cause;
    if (m_lostSinceReport > 1)
        line += " (" + std::to_string(m_lostSinceReport) + " klatek nie zapisanych)";
    m_failing = true;
    m_fault = fault;
    m_lastReport = now;
    m_lostSinceReport = 0;
    return line;
}

std::optional<std::string> FilmFaults::frameStored()
{
    if (!m_failing)
        return std::nullopt;
    // A change of fault is reported at once, so m_fault is the latest one here.
    const std::string line = m_fault == FilmFault::CompressFailed
        ? " Kompresja wznowiona po " + std::to_string(m_lostInAll) + " klatkach nie skompresowanych"
        : " Zapis filmu wznowiony po " + std::to_string(m_lostInAll) + " klatkach nie zapisanych";
    // Must follow the text, which needs the total and the fault that this clears.
    reset();
    return line;
}

}

#include "app/headless_ui.h"

#include "base/added_texts.h"
#include "base/datetime.h"
#include "base/log.h"

#include <cstdio>

namespace vistrel {

namespace {

void Print(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    // Stdout is fully buffered when it is a pipe or a file; without the flush, lines would show up
    // late.
    std::fflush(stdout);
}

}

void HeadlessUi::showInfo(std::string_view text)
{
    {
        // A panel shown again while it still stands is one event, not two.
        std::lock_guard lock(m_mutex);
        if (text == m_shownInfo)
            return;
        m_shownInfo = text;
    }
    if (text.empty())
        return;
    const std::string line = " " + std::string(text);
    WriteLogNow(line);
    Print(NowString() + line);
}

void HeadlessUi::messageBox(std::string_view caption, std::string_view text, MessageIcon)
{
    const std::string line = " " + std::string(caption) + ": " + std::string(text);
    WriteLogNow(line);
    Print(NowString() + line);
}

void HeadlessUi::announce(std::string_view text) { Print(NowString() + " " + std::string(text)); }

bool HeadlessUi::question(std::string_view caption, std::string_view text)
{
    messageBox(caption, text, MessageIcon::Question);
    return true;
}

void HeadlessUi::setCameraStatus(int cameraIndex, int panel, std::string_view text)
{
    if (cameraIndex < 0 || cameraIndex >= 16 || panel < 0 || panel >= 6)
        return;
    std::lock_guard lock(m_mutex);
    if (m_status.empty())
        m_status.resize(16 * 6);
    std::string& current = m_status[static_cast<size_t>(cameraIndex * 6 + panel)];
    if (current == text)
        return;
    current = text;
    // Only the camera state panel says something worth printing.
    if (panel != 1 || text.empty() || m_lost[static_cast<size_t>(cameraIndex)])
        return;
    // Some languages' texts have no leading blank; the line needs one.
    const std::string message = text.front() == ' ' ? std::string(text) : " " + std::string(text);
    WriteCameraLog(cameraIndex + 1, message);
    Print(NowString() + " " + Text(AddedText::ConsoleCamera) + std::to_string(cameraIndex + 1) + message);
}

void HeadlessUi::setCameraLost(int cameraIndex, std::string_view since)
{
    if (cameraIndex < 0 || cameraIndex >= 16)
        return;
    std::lock_guard lock(m_mutex);
    m_lost[static_cast<size_t>(cameraIndex)] = !since.empty();
}

}

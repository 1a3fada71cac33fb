/*
 * Helpers for tests that run a capture graph: a recorder for what the graph delivers and a
 * temporary folder. The graph's callbacks append to the recorder's lists under one mutex and wake
 * the waiting test. The getters return copies made under the same mutex, so a test can read while
 * frames still arrive.
 */
#pragma once

#include "platform/capture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel::test {

// Collects what a graph delivers, so a test can await a frame count or an
// event instead of sleeping.
class FrameRecorder {
public:
    struct Frame {
        double sampleTime;
        std::vector<uint8_t> bytes;
    };

    // The callbacks hold a pointer to this recorder, so it must outlive their last call.
    void attach(CaptureGraph& graph, bool keepBytes = true)
    {
        graph.setFrameCallback([this, keepBytes](double time, const uint8_t* bgr, size_t length) {
            std::lock_guard guard(m_lock);
            Frame frame { time, {} };
            // Without keepBytes the time and length are still recorded, so long runs can be
            // counted without storing pictures.
            if (keepBytes)
                frame.bytes.assign(bgr, bgr + length);
            m_lengths.push_back(length);
            m_frames.push_back(std::move(frame));
            m_changed.notify_all();
        });
        graph.setEventCallback([this](GraphEvent event, int32_t, int32_t) {
            std::lock_guard guard(m_lock);
            m_events.push_back(event);
            m_changed.notify_all();
        });
    }

    // Counts frames since construction or the last reset, including those that came before the
    // call. Returns false when the limit passes first.
    bool awaitFrames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_frames.size() >= count; });
    }

    // An event already recorded satisfies the wait at once, so reset first to await a new one.
    bool awaitEvent(GraphEvent event, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] {
            for (GraphEvent seen : m_events) {
                if (seen == event)
                    return true;
            }
            return false;
        });
    }

    std::vector<Frame> frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }
    std::vector<size_t> lengths() const
    {
        std::lock_guard guard(m_lock);
        return m_lengths;
    }
    std::vector<GraphEvent> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    size_t frameCount() const
    {
        std::lock_guard guard(m_lock);
        return m_frames.size();
    }
    // Empties the lists but leaves the callbacks attached, so recording goes on.
    void reset()
    {
        std::lock_guard guard(m_lock);
        m_frames.clear();
        m_lengths.clear();
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    std::vector<size_t> m_lengths;
    std::vector<GraphEvent> m_events;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-platform-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            m_path = name.data();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The path stays empty if the folder could not be made, and then there is nothing to
        // remove.
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still use it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}

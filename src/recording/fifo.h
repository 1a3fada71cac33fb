#pragma once

#include "base/datetime.h"
#include "recording/film_clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vistrel {

// One pre-recorded frame with the FIFO's own copy of its bytes.
struct TFifoItem {
    TDateTime Time { 0.0 };   // when the frame was offered (local time)
    uint32_t Tick { 0 };      // TickCount() at the same moment, for durations
    uint8_t Flag { 0 };       // the codec's key-frame flag; 0 for a raw frame
    int32_t Size { 0 };       // bytes in Data
    std::unique_ptr<uint8_t[]> Data;
    FrameTime FrameAt;        // when the source says the frame was taken
};

// What the FIFO is about to allocate; lets tests make either allocation fail.
enum class FifoAllocation { Copy, Table };

// The frames of the last seconds before an alarm. Grows with Add during the
// pre-recording period, then keeps its length with AddFifo. Every failure is
// logged, latches Valid to false and turns Add/AddFifo into no-ops until the
// next Clear; memory shortage is expected here (full frames per element) and
// is never thrown out.
//
// No lock of its own: used by the camera's frame callback under the frame
// lock, or by the main thread once capture has stopped.
class TFifo {
public:
    // Result codes.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoMemoryCopy = -1;     // Add, AddFifo
    static constexpr int32_t kNoMemoryTable = -2;    // Add
    static constexpr int32_t kAddFailed = -3;        // Add
    static constexpr int32_t kShiftFailed = -3;      // AddFifo
    static constexpr int32_t kStoreFailed = -4;      // AddFifo

    // Returns false to make that allocation fail as if memory were exhausted.
    using AllocationHook = std::function<bool(FifoAllocation what, size_t bytes)>;

    TFifo() = default;
    ~TFifo();
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;

    // Appends a copy of size bytes at data as the newest element.
    int32_t Add(uint8_t flag, int32_t size, const uint8_t* data, TDateTime time, FrameTime frameAt = {});
    // Drops the oldest element and appends a copy of the new one; does nothing
    // on an empty FIFO.
    int32_t AddFifo(uint8_t flag, int32_t size, const uint8_t* data, TDateTime time, FrameTime frameAt = {});
    // Frees every copy and leaves the failed state.
    int32_t Clear();

    bool Valid() const { return m_valid; }
    int64_t Count() const { return static_cast<int64_t>(m_items.size()); }
    // Index 0 is the oldest element.
    const TFifoItem& Items(int64_t index) const { return m_items[static_cast<size_t>(index)]; }
    // The frames' bytes together, kept as they come and go.
    uint64_t Bytes() const { return m_bytes; }

    void setAllocationHook(AllocationHook hook) { m_allocationHook = std::move(hook); }

private:
    std::unique_ptr<uint8_t[]> copyOf(int32_t size, const uint8_t* data);
    bool allocationAllowed(FifoAllocation what, size_t bytes) const;
    int32_t fail(int32_t code, const char* logText);

    bool m_valid { true };
    std::vector<TFifoItem> m_items;
    uint64_t m_bytes { 0 };
    AllocationHook m_allocationHook;
};

}

#include "recording/fifo.h"

#include "base/log.h"
#include "base/tick.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace vistrel {

namespace {

bool isUsableFrame(int32_t size, const uint8_t* data)
{
    return size >= 0 && (size == 0 || data != nullptr);
}

}

TFifo::~TFifo()
{
    Clear();
}

bool TFifo::allocationAllowed(FifoAllocation what, size_t bytes) const
{
    return !m_allocationHook || m_allocationHook(what, bytes);
}

// nullptr means no memory; a zero-length frame needs no block at all.
std::unique_ptr<uint8_t[]> TFifo::copyOf(int32_t size, const uint8_t* data)
{
    const auto bytes = static_cast<size_t>(size);
    try {
        if (!allocationAllowed(FifoAllocation::Copy, bytes))
            return nullptr;
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
        if (copy && bytes > 0)
            std::memcpy(copy.get(), data, bytes);
        return copy;
    } catch (const std::bad_alloc&) {
        // The caller logs the copy's want of memory.
        return nullptr;
    }
}

int32_t TFifo::fail(int32_t code, const char* logText)
{
    WriteLogNow(logText);
    m_valid = false;
    return code;
}

int32_t TFifo::Add(uint8_t flag, int32_t size, const uint8_t* data, TDateTime time, FrameTime frameAt)
{
    if (!m_valid)
        return kOk;
    if (!isUsableFrame(size, data))
        return fail(kAddFailed, " Fifo.Add");

    auto copy = copyOf(size, data);
    if (!copy)
        return fail(kNoMemoryCopy, " Fifo.Add - brak pamieci 1");

    // Growing the table first keeps a failure from leaving a half-added
    // element behind; the copy is released by its owner on the way out.
    try {
        if (m_items.size() == m_items.capacity()) {
            const size_t wanted = m_items.capacity() < 16 ? 16 : m_items.capacity() * 2;
            if (!allocationAllowed(FifoAllocation::Table, wanted * sizeof(TFifoItem)))
                return fail(kNoMemoryTable, " Fifo.Add - brak pamieci 2");
            m_items.reserve(wanted);
        }
    } catch (const std::bad_alloc&) {
        return fail(kNoMemoryTable, " Fifo.Add - brak pamieci 2");
    } catch (const std::exception& error) {
        return fail(kAddFailed, (std::string(" Fifo.Add: ") + error.what()).c_str());
    }

    m_items.push_back(TFifoItem { time, TickCount(), flag, size, std::move(copy), frameAt });
    m_bytes += static_cast<uint64_t>(size);
    return kOk;
}

int32_t TFifo::AddFifo(uint8_t flag, int32_t size, const uint8_t* data, TDateTime time, FrameTime frameAt)
{
    if (!m_valid || m_items.empty())
        return kOk;
    if (!isUsableFrame(size, data))
        return fail(kStoreFailed, " Fifo.AddFifo");

    // The new copy is made before the oldest element goes, so a shortage
    // leaves the FIFO exactly as it was.
    auto copy = copyOf(size, data);
    if (!copy)
        return fail(kNoMemoryCopy, " Fifo.AddFifo - brak pamieci 1");

    // Moving unique_ptr elements cannot throw, so each block stays with one
    // element throughout the shift (the "przesun" failure cannot arise here).
    m_bytes -= static_cast<uint64_t>(m_items.front().Size);
    m_bytes += static_cast<uint64_t>(size);
    std::move(m_items.begin() + 1, m_items.end(), m_items.begin());
    m_items.back() = TFifoItem { time, TickCount(), flag, size, std::move(copy), frameAt };
    return kOk;
}

int32_t TFifo::Clear()
{
    m_valid = true;
    std::vector<TFifoItem>().swap(m_items);
    m_bytes = 0;
    return kOk;
}

}

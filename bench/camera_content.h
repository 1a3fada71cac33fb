// Pictures that cost what a camera's picture costs, for the benchmarks: a
// photograph-like still (detail at every scale, as natural scenes have it)
// under fresh sensor noise in every frame.
#pragma once

#include "base/bitmap.h"
#include "platform/test_pattern_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistrel::bench {

// Value noise summed over octaves with amplitude proportional to the
// feature size: the 1/f spectrum of photographs, which keeps an encoder as
// busy as a real view does. A few hard-edged shapes stand for objects.
inline Bitmap PhotoLikeStill(int width, int height, unsigned seed = 2024)
{
    std::mt19937 random(seed);
    std::vector<float> luma(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
    std::vector<float> tint(luma.size(), 0.0f);
    float amplitude = 64.0f;
    for (int cell = 256; cell >= 2; cell /= 2, amplitude *= 0.55f) {
        const int columns = width / cell + 2;
        const int rows = height / cell + 2;
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<float> lattice(static_cast<size_t>(columns) * static_cast<size_t>(rows));
        std::vector<float> tintLattice(lattice.size());
        for (size_t i = 0; i < lattice.size(); ++i) {
            lattice[i] = value(random);
            tintLattice[i] = value(random);
        }
        for (int y = 0; y < height; ++y) {
            const int gy = y / cell;
            const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
            for (int x = 0; x < width; ++x) {
                const int gx = x / cell;
                const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
                auto at = [&](const std::vector<float>& grid, int cx, int cy) {
                    return grid[static_cast<size_t>(cy) * static_cast<size_t>(columns) + static_cast<size_t>(cx)];
                };
                auto blend = [&](const std::vector<float>& grid) {
                    const float top = at(grid, gx, gy) * (1 - fx) + at(grid, gx + 1, gy) * fx;
                    const float bottom = at(grid, gx, gy + 1) * (1 - fx) + at(grid, gx + 1, gy + 1) * fx;
                    return top * (1 - fy) + bottom * fy;
                };
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                luma[i] += amplitude * blend(lattice);
                tint[i] += 0.4f * amplitude * blend(tintLattice);
            }
        }
    }
    Bitmap still(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = still.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            // Window frames and a door: straight edges a room would have.
            const bool frame = (x % (width / 4) < 6 && y < height * 2 / 3) || (y % (height / 3) < 5);
            const float base = 110.0f + luma[i] + (frame ? 40.0f : 0.0f);
            row[3 * x + 0] = static_cast<uint8_t>(std::clamp(base - tint[i], 16.0f, 235.0f));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(base, 16.0f, 235.0f));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp(base + tint[i], 16.0f, 235.0f));
        }
    }
    return still;
}

// Sensor noise: a table of roughly Gaussian steps (σ ≈ 3 levels), read from
// a fresh place every frame so no two frames carry the same noise.
// One table serves every camera; each camera has its own reading place.
class SensorNoise {
public:
    explicit SensorNoise(unsigned seed)
        : m_random(seed)
    {
    }

    // target := still + noise, the scripted block drawn over it during a
    // burst. A target of another size is left alone.
    void render(const Bitmap& still, const MotionScript& script, double sceneSeconds, Bitmap& target)
    {
        if (target.width() != still.width() || target.height() != still.height())
            return; // a device of another size shows its last picture
        const size_t size = still.imageSize();
        // Contiguous slices of the tables, so the loop is a plain saturating
        // vector add and subtract: the device should cost what a driver costs.
        const Steps& steps = Table(size);
        const size_t offset = m_next(m_random) % kSpread;
        const uint8_t* up = steps.up.data() + offset;
        const uint8_t* down = steps.down.data() + offset;
        const uint8_t* from = still.data();
        uint8_t* to = target.data();
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= size; i += 16) {
            const __m128i pixel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i raised = _mm_adds_epu8(pixel, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
            const __m128i noisy = _mm_subs_epu8(raised, _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), noisy);
        }
#endif
        for (; i < size; ++i)
            to[i] = static_cast<uint8_t>(std::clamp(from[i] + up[i] - down[i], 0, 255));
        const double sweep = script.sweepAt(sceneSeconds);
        if (sweep < 0)
            return;
        const int blockWidth = still.width() / 6;
        const int left = static_cast<int>(sweep * (still.width() - blockWidth));
        for (int y = still.height() / 8; y < still.height() / 2; ++y) {
            uint8_t* row = target.scanLine(y) + 3 * left;
            std::fill(row, row + 3 * blockWidth, uint8_t { 235 });
        }
    }

private:
    static constexpr size_t kSpread = 1u << 16;

    // A signed step kept as what it adds and what it takes away.
    struct Steps {
        std::vector<uint8_t> up;
        std::vector<uint8_t> down;
    };

    // Long enough for the largest frame asked for so far plus the spread.
    static const Steps& Table(size_t frameBytes)
    {
        static std::mutex lock;
        static Steps steps;
        std::lock_guard guard(lock);
        if (steps.up.size() < frameBytes + kSpread) {
            steps.up.resize(frameBytes + kSpread);
            steps.down.resize(frameBytes + kSpread);
            std::mt19937 random(77);
            std::uniform_int_distribution<int> step(-3, 3);
            for (size_t i = 0; i < steps.up.size(); ++i) {
                const int value = step(random) + step(random);
                steps.up[i] = static_cast<uint8_t>(std::max(value, 0));
                steps.down[i] = static_cast<uint8_t>(std::max(-value, 0));
            }
        }
        return steps;
    }

    std::mt19937 m_random;
    std::uniform_int_distribution<size_t> m_next;
};

}

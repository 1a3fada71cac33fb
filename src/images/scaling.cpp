#include "images/scaling.h"

#include "images/palette.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistrel {

namespace {

// Weights are fixed point, every output's summing to one: 7 fraction bits
// down the rows, so a row of sums fits 16-bit lanes (255 × 128), and 14
// across, where the sums are carried on in 32 bits.
constexpr int kRowWeightBits = 7;
constexpr int kColumnWeightBits = 14;

// Which source samples make one output sample along an axis, and by how much.
struct Taps {
    int source { 0 };
    int destination { 0 };
    int weightBits { 0 };
    int perOutput { 0 };
    std::vector<int32_t> first;   // per output: first source sample
    std::vector<int32_t> weights; // per output: perOutput weights from first on
};

// Shrinking averages the source span an output covers (the area), so a
// picture made smaller keeps its detail and gains no aliasing; enlarging
// interpolates linearly between the two nearest samples.
void BuildTaps(int source, int destination, int weightBits, Taps& taps)
{
    const int32_t one = 1 << weightBits;
    if (taps.source == source && taps.destination == destination && taps.weightBits == weightBits)
        return;
    taps.weightBits = weightBits;
    taps.source = source;
    taps.destination = destination;
    const bool shrinking = destination < source;
    // The most source samples one output's span touches.
    taps.perOutput = 2;
    if (shrinking) {
        for (int i = 0; i < destination; ++i) {
            const int64_t begin = static_cast<int64_t>(i) * source;             // × 1/destination
            const int64_t end = static_cast<int64_t>(i + 1) * source;
            const int64_t touched = (end + destination - 1) / destination - begin / destination;
            taps.perOutput = std::max(taps.perOutput, static_cast<int>(touched));
        }
    }
    taps.perOutput = std::min(taps.perOutput, source);
    taps.first.assign(static_cast<size_t>(destination), 0);
    taps.weights.assign(static_cast<size_t>(destination) * static_cast<size_t>(taps.perOutput), 0);
    std::vector<double> share(static_cast<size_t>(taps.perOutput));
    for (int i = 0; i < destination; ++i) {
        std::fill(share.begin(), share.end(), 0.0);
        int first = 0;
        if (shrinking) {
            const double begin = static_cast<double>(i) * source / destination;
            const double end = static_cast<double>(i + 1) * source / destination;
            first = static_cast<int>(begin);
            for (int k = 0; k < taps.perOutput && first + k < source; ++k) {
                const double from = std::max(begin, static_cast<double>(first + k));
                const double to = std::min(end, static_cast<double>(first + k + 1));
                share[static_cast<size_t>(k)] = std::max(0.0, to - from) / (end - begin);
            }
        } else {
            const double centre = (i + 0.5) * source / destination - 0.5;
            const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
            first = std::min(static_cast<int>(clamped), std::max(source - 2, 0));
            const double fraction = source > 1 ? clamped - first : 0.0;
            share[0] = 1.0 - fraction;
            if (taps.perOutput > 1)
                share[1] = fraction;
        }
        // Every tap read lies inside the source: a span at the far end takes
        // its taps from further back, with leading zero weights.
        if (const int over = first + taps.perOutput - source; over > 0) {
            std::rotate(share.begin(), share.end() - over, share.end());
            first -= over;
        }
        // Rounded shares, the rounding left over given to the largest, so a
        // flat picture stays exactly flat.
        int32_t* weights = taps.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(taps.perOutput);
        int32_t sum = 0;
        int largest = 0;
        for (int k = 0; k < taps.perOutput; ++k) {
            weights[k] = static_cast<int32_t>(share[static_cast<size_t>(k)] * one + 0.5);
            sum += weights[k];
            if (weights[k] > weights[largest])
                largest = k;
        }
        weights[largest] += one - sum;
        taps.first[static_cast<size_t>(i)] = first;
    }
}

// One row of 16-bit sums onto a destination row. kTaps: the taps per
// output when known at compile time (the usual shrinks), 0 otherwise.
template <int kTaps>
void HorizontalPass(const uint16_t* row, const Taps& columns, uint8_t* out, int width)
{
    const int taps = kTaps > 0 ? kTaps : columns.perOutput;
    const int32_t* weights = columns.weights.data();
    for (int x = 0; x < width; ++x, weights += taps) {
        const uint16_t* from = row + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 3;
        int32_t blue = 0;
        int32_t green = 0;
        int32_t red = 0;
        for (int k = 0; k < taps; ++k, from += 3) {
            blue += weights[k] * from[0];
            green += weights[k] * from[1];
            red += weights[k] * from[2];
        }
        constexpr int shift = kRowWeightBits + kColumnWeightBits;
        constexpr int32_t half = 1 << (shift - 1);
        out[3 * x + 0] = static_cast<uint8_t>((blue + half) >> shift);
        out[3 * x + 1] = static_cast<uint8_t>((green + half) >> shift);
        out[3 * x + 2] = static_cast<uint8_t>((red + half) >> shift);
    }
}

// One destination row's weighted sum of source rows, 16 bits per byte.
void VerticalPass(const Bitmap& source, const Taps& rows, int y, uint16_t* sums)
{
    const int32_t* weights = rows.weights.data() + static_cast<size_t>(y) * static_cast<size_t>(rows.perOutput);
    const uint8_t* first = source.data() + static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * source.stride();
    const size_t rowBytes = static_cast<size_t>(source.width()) * 3;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= rowBytes; i += 16) {
        __m128i low = zero;
        __m128i high = zero;
        const uint8_t* from = first + i;
        for (int k = 0; k < rows.perOutput; ++k, from += source.stride()) {
            const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(weights[k]));
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), weight));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), weight));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), high);
    }
#endif
    for (; i < rowBytes; ++i) {
        int32_t sum = 0;
        const uint8_t* from = first + i;
        for (int k = 0; k < rows.perOutput; ++k, from += source.stride())
            sum += weights[k] * *from;
        sums[i] = static_cast<uint16_t>(sum);
    }
}

// Stretches a 24-bit source over a 24-bit destination of its own size: a
// vertical pass over whole rows (in vector lanes) into a row of 16-bit
// sums, then a horizontal pass over that one row. Both bitmaps are
// bottom-up; the mapping is the same read from either end, so the picture
// comes out the right way up.
void Stretch(const Bitmap& source, Bitmap& destination)
{
    // Per thread: capture threads scale side by side, and a camera asks for
    // the same sizes frame after frame.
    thread_local Taps rows;
    thread_local Taps columns;
    thread_local std::vector<uint16_t> sums;
    BuildTaps(source.height(), destination.height(), kRowWeightBits, rows);
    BuildTaps(source.width(), destination.width(), kColumnWeightBits, columns);
    sums.resize(static_cast<size_t>(source.width()) * 3);

    for (int y = 0; y < destination.height(); ++y) {
        VerticalPass(source, rows, y, sums.data());
        uint8_t* out = destination.data() + static_cast<size_t>(y) * destination.stride();
        switch (columns.perOutput) {
        case 2:
            HorizontalPass<2>(sums.data(), columns, out, destination.width());
            break;
        case 3:
            HorizontalPass<3>(sums.data(), columns, out, destination.width());
            break;
        default:
            HorizontalPass<0>(sums.data(), columns, out, destination.width());
            break;
        }
    }
}

}

int ScaleBitmap(const Bitmap& source, Bitmap& destination, int width, Bitmap::Format depth, int height)
{
    if (source.isEmpty() || width <= 0 || height <= 0)
        return -1;

    thread_local Bitmap expanded;
    const Bitmap* from = &source;
    if (source.format() == Bitmap::Format::Pal8) {
        ExpandToBgr(source, expanded);
        from = &expanded;
    } else if (&source == &destination) {
        // Resizing the destination would pull the pixels from under the scaler.
        expanded.copyFrom(source);
        from = &expanded;
    }

    switch (depth) {
    case Bitmap::Format::Bgr24: {
        destination.setSize(width, height, Bitmap::Format::Bgr24);
        Stretch(*from, destination);
        return 0;
    }
    case Bitmap::Format::Pal8: {
        thread_local Bitmap stretched;
        stretched.setSize(width, height, Bitmap::Format::Bgr24);
        Stretch(*from, stretched);
        ReduceToPalette(stretched, destination);
        return 0;
    }
    }
    return -1;
}

}

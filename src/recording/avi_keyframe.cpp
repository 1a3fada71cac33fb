#include "recording/avi_keyframe.h"

#include "recording/avi_format.h"

#include <array>
#include <cctype>

namespace vistrel::avi {

namespace {

enum class Family { Intra, MsMpeg4, Mpeg4, H264, Hevc, Other };

// Upper case, so "xvid" and "XVID" are one code.
uint32_t Folded(uint32_t code)
{
    uint32_t folded = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (8 * i));
        folded |= static_cast<uint32_t>(std::toupper(c)) << (8 * i);
    }
    return folded;
}

Family FamilyOf(uint32_t compression)
{
    // BI_RGB and BI_BITFIELDS.
    if (compression == 0 || compression == 3)
        return Family::Intra;
    struct Entry {
        uint32_t code;
        Family family;
    };
    static constexpr std::array kCodes {
        Entry { Fcc("DIB "), Family::Intra },
        Entry { Fcc("RGB "), Family::Intra },
        Entry { Fcc("RAW "), Family::Intra },
        Entry { Fcc("MJPG"), Family::Intra },
        Entry { Fcc("JPEG"), Family::Intra },
        Entry { Fcc("MP43"), Family::MsMpeg4 },
        Entry { Fcc("DIV3"), Family::MsMpeg4 },
        Entry { Fcc("MP42"), Family::MsMpeg4 },
        Entry { Fcc("DIVX"), Family::Mpeg4 },
        Entry { Fcc("DX50"), Family::Mpeg4 },
        Entry { Fcc("XVID"), Family::Mpeg4 },
        Entry { Fcc("FMP4"), Family::Mpeg4 },
        Entry { Fcc("MP4V"), Family::Mpeg4 },
        Entry { Fcc("H264"), Family::H264 },
        Entry { Fcc("X264"), Family::H264 },
        Entry { Fcc("AVC1"), Family::H264 },
        Entry { Fcc("HEVC"), Family::Hevc },
        Entry { Fcc("H265"), Family::Hevc },
        Entry { Fcc("HVC1"), Family::Hevc },
    };
    const uint32_t folded = Folded(compression);
    for (const Entry& entry : kCodes) {
        if (entry.code == folded)
            return entry.family;
    }
    return Family::Other;
}

// The picture header opens with two bits of picture type: 0 intra, 1 inter.
FrameKind MsMpeg4Kind(const uint8_t* data, size_t size)
{
    if (size == 0)
        return FrameKind::Unknown;
    return (data[0] >> 6) == 0 ? FrameKind::Key : FrameKind::Delta;
}

// A VOP start code (00 00 01 B6) is followed by two bits of coding type:
// 0 intra; the VOL headers a key frame carries come before it.
FrameKind Mpeg4Kind(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return (data[i + 4] >> 6) == 0 ? FrameKind::Key : FrameKind::Delta;
    }
    return FrameKind::Unknown;
}

// Annex B units: an IDR slice (type 5) makes a key frame, another slice
// (type 1) a delta frame; parameter sets and messages come before either.
FrameKind H264Kind(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 5)
            return FrameKind::Key;
        if (type == 1)
            return FrameKind::Delta;
        i += 2;
    }
    return FrameKind::Unknown;
}

// Annex B units of H.265: a random-access picture (types 16 to 23) makes a
// key frame, another slice (0 to 9) a delta frame.
FrameKind HevcKind(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = (data[i + 3] >> 1) & 0x3F;
        if (type >= 16 && type <= 23)
            return FrameKind::Key;
        if (type <= 9)
            return FrameKind::Delta;
        i += 2;
    }
    return FrameKind::Unknown;
}

}

bool IsIntraOnly(uint32_t compression) { return FamilyOf(compression) == Family::Intra; }

FrameKind FrameKindOf(uint32_t compression, const uint8_t* data, size_t size)
{
    switch (FamilyOf(compression)) {
    case Family::Intra:
        return FrameKind::Key;
    case Family::MsMpeg4:
        return MsMpeg4Kind(data, size);
    case Family::Mpeg4:
        return Mpeg4Kind(data, size);
    case Family::H264:
        return H264Kind(data, size);
    case Family::Hevc:
        return HevcKind(data, size);
    case Family::Other:
        return FrameKind::Unknown;
    }
    return FrameKind::Unknown;
}

}

#pragma once

#include "base/bitmap.h"
#include "recording/avi_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace vistrel::test {

// An uncompressed film of frames tiny pictures that lasts about seconds.
inline void WriteFilm(const std::string& path, int frames, double seconds)
{
    Bitmap picture(16, 12);
    picture.fill(10, 20, 30);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(picture, path, 0, 10).isError());
    for (int i = 0; i < frames; ++i)
        writer.WriteBitmap(&picture, true);
    writer.SetFirstFrameTick(1000);
    writer.SetLastFrameTick(1000 + static_cast<uint32_t>(seconds * 1000));
    EXPECT_FALSE(writer.Close().isError());
}

}

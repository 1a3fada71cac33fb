// Writes a film with the station's own writer, for the browser tests'
// fixtures: film_writer PATH SECONDS FRAMES_PER_SECOND. Uncompressed
// pictures of a gradient that moves, so thumbnails and playback show them.

#include "base/bitmap.h"
#include "recording/avi_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace vistrel;
    if (argc != 4) {
        std::fprintf(stderr, "usage: film_writer PATH SECONDS FRAMES_PER_SECOND\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int rate = std::atoi(argv[3]);
    if (seconds <= 0 || rate < 1 || rate > 30) {
        std::fprintf(stderr, "film_writer: a positive length and 1 to 30 frames a second\n");
        return 2;
    }
    Bitmap picture(64, 48);
    TAviWriter writer;
    if (writer.Open(picture, argv[1], 0, rate).isError()) {
        std::fprintf(stderr, "film_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    const int frames = static_cast<int>(seconds * rate);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                uint8_t* pixel = picture.scanLine(y) + 3 * x;
                pixel[0] = static_cast<uint8_t>(x * 4 + n);
                pixel[1] = static_cast<uint8_t>(y * 5);
                pixel[2] = static_cast<uint8_t>(128 + n);
            }
        writer.WriteBitmap(&picture, n % rate == 0);
    }
    const bool closed = !writer.Close().isError();
    return closed && writer.LastWriteOk() ? 0 : 1;
}

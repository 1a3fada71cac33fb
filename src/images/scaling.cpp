#include "images/scaling.h"

#include "images/palette.h"

#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace vistrel {

namespace {

struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ScalerContext = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Stretches a 24-bit source over a 24-bit destination of its own size.
bool Stretch(const Bitmap& source, Bitmap& destination)
{
    // Per thread: capture threads scale side by side. sws_getCachedContext
    // hands the same context back while the sizes stay the same.
    thread_local ScalerContext cached;
    SwsContext* context = sws_getCachedContext(cached.get(), source.width(), source.height(), AV_PIX_FMT_BGR24,
        destination.width(), destination.height(), AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context != cached.get()) {
        // The cache already freed the old context when it made a new one.
        (void)cached.release();
        cached.reset(context);
    }
    if (context == nullptr)
        return false;
    // Both bitmaps are bottom-up; scaling them as if they were top-down flips
    // both sides alike, so the picture comes out the right way up.
    const uint8_t* const sourcePlanes[] = { source.data() };
    const int sourceStrides[] = { static_cast<int>(source.stride()) };
    uint8_t* const destinationPlanes[] = { destination.data() };
    const int destinationStrides[] = { static_cast<int>(destination.stride()) };
    const int rows = sws_scale(context, sourcePlanes, sourceStrides, 0, source.height(), destinationPlanes,
        destinationStrides);
    return rows == destination.height();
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
        return Stretch(*from, destination) ? 0 : -1;
    }
    case Bitmap::Format::Pal8: {
        thread_local Bitmap stretched;
        stretched.setSize(width, height, Bitmap::Format::Bgr24);
        if (!Stretch(*from, stretched))
            return -1;
        ReduceToPalette(stretched, destination);
        return 0;
    }
    }
    return -1;
}

}

#pragma once

#include "base/bitmap.h"

namespace vistrel {

// Sizes destination to width × height with the given depth and stretches the
// whole source over it: averaged over the covered area where it shrinks,
// bilinear where it grows. An 8-bit destination uses the station palette.
// Each thread keeps its own filter tables, rebuilt only when the sizes
// change, so the per-frame pictures cost no set-up. Returns 0, or -1 when the
// source is empty or a size is not positive (destination then untouched).
int ScaleBitmap(const Bitmap& source, Bitmap& destination, int width, Bitmap::Format depth, int height);

}

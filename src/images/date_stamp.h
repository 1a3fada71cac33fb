#pragma once

#include "base/datetime.h"

#include <string_view>

namespace vistrel {

class Bitmap;

// "yyyy.mm.dd hh:nn:ss", the stamp of on-demand pictures.
constexpr std::string_view kDateStampFormat = "yyyy.mm.dd hh:nn:ss";

// Draws text (digits, '.', ':' and blanks; other characters are drawn blank)
// at the top-left corner in white on a black box, so it reads on any picture.
// Bitmaps 400 pixels wide or more get the font doubled. Clipped to the bitmap.
void DrawStampText(Bitmap& bitmap, std::string_view text);

// DrawStampText with the date-time formatted as kDateStampFormat.
void DrawDateStamp(Bitmap& bitmap, TDateTime dateTime);

}

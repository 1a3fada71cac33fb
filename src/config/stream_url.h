#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// What a camera's "Stream URL" names.
enum class StreamKind {
    Unusable, // refused: StreamUrlProblem says why
    Rtsp,     // rtsp:// (H.264, H.265 or MJPEG over RTP)
    Http,     // http:// or https://: a multipart MJPEG stream or a JPEG snapshot
};

// Why url cannot be a camera's source, as a sentence for the owner; empty
// when it can. Credentials inside the URL are refused: they would end up in
// the store unscrambled, in the dump and in every log line naming the URL.
std::string StreamUrlProblem(std::string_view url);

StreamKind StreamUrlKind(std::string_view url);

}

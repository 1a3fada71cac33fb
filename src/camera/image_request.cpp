#include "camera/image_request.h"

#include "base/bitmap.h"
#include "base/datetime.h"
#include "base/log.h"
#include "base/text_helpers.h"
#include "images/date_stamp.h"
#include "images/gif_writer.h"
#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "images/wbmp_writer.h"
#include "web/image_wait.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vistrel {

std::optional<ParsedImageRequest> ParseImageRequestName(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    ParsedImageRequest request;
    request.baseName = name.substr(0, dot);
    request.extension = name.substr(dot + 1);
    if (request.extension != "jpg" && request.extension != "gif" && request.extension != "wbmp")
        return std::nullopt;
    std::vector<long long> numbers;
    size_t start = 0;
    // The "<=" makes a trailing "x" count: "1x320x240x50x" yields an empty fifth part, so the name
    // is refused whether or not that part parses.
    while (start <= request.baseName.size()) {
        const auto end = request.baseName.find('x', start);
        const auto part = request.baseName.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto value = ParseInteger(part);
        if (!value)
            return std::nullopt;
        numbers.push_back(*value);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (numbers.size() != 4)
        return std::nullopt;
    request.camera = static_cast<int>(numbers[0]);
    // Clamped while still long long, so a value too large for int ends at the limit instead of
    // being cut down: 5000 gives 720, 10 gives 40.
    request.width = static_cast<int>(std::clamp<long long>(numbers[1], 40, 720));
    request.height = static_cast<int>(std::clamp<long long>(numbers[2], 30, 576));
    request.quality = static_cast<int>(std::clamp<long long>(numbers[3], 1, 99));
    return request;
}

namespace {

struct Made {
    std::string name;
    std::optional<ParsedImageRequest> request;
};

// JPEG of the quality asked; GIF and WBMP take the scaled picture as it is.
int Encode(const Bitmap& picture, const ParsedImageRequest& request, std::vector<uint8_t>& bytes)
{
    if (request.extension == "jpg")
        return EncodeJpeg(picture, request.quality, bytes);
    if (request.extension == "gif")
        return EncodeGif(picture, bytes);
    return EncodeWbmp(picture, bytes);
}

}

bool ServeImageRequests(ImageRequests& requests, int index, const Bitmap& frame, bool stamp, Bitmap& scaled)
{
    if (!requests.isWanted(index))
        return false;
    std::vector<Made> names;
    for (std::string& name : requests.take(index)) {
        auto request = ParseImageRequestName(name);
        names.push_back(Made { std::move(name), std::move(request) });
    }
    if (names.empty())
        return false;
    // Names of one size side by side, so each size is scaled once.
    std::stable_sort(names.begin(), names.end(), [](const Made& a, const Made& b) {
        const auto size = [](const Made& m) {
            return m.request ? std::pair(m.request->width, m.request->height) : std::pair(0, 0);
        };
        return size(a) < size(b);
    });
    std::pair<int, int> scaledSize { 0, 0 }; // of the picture in scaled; 0 × 0: none
    const TDateTime now = Now();
    for (const Made& made : names) {
        ImageRequests::Picture picture;
        try {
            if (made.request) {
                const std::pair size(made.request->width, made.request->height);
                bool ready = scaledSize == size;
                if (!ready && ScaleBitmap(frame, scaled, size.first, Bitmap::Format::Bgr24, size.second) == 0) {
                    // The stamp is drawn on the 24-bit picture, so it stays
                    // crisp in the palette and black-and-white ones too.
                    if (stamp)
                        DrawDateStamp(scaled, now);
                    scaledSize = size;
                    ready = true;
                }
                auto bytes = std::make_shared<std::vector<uint8_t>>();
                if (ready && Encode(scaled, *made.request, *bytes) == 0)
                    picture = std::move(bytes);
            }
        } catch (const std::exception& error) {
            scaledSize = { 0, 0 };
            picture.reset();
            WriteLog(DateTimeMs(Now()) + "PrepareWWWImg  " + made.name + ": " + error.what());
        }
        // Every name taken is answered, a failed one with no picture, so
        // its viewers get their 404 now rather than at their deadline.
        requests.deliver(index, made.name, std::move(picture));
    }
    return true;
}

}

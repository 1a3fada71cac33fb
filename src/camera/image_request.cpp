/*
 * Turns an image file name into a camera number, a size and a quality, or gives nullopt when the
 * form is wrong.
 */
#include "camera/image_request.h"

#include "base/text_helpers.h"

#include <algorithm>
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

}

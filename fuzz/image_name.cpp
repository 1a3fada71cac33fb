// Image request names as the web server and the camera read them.
#include "camera/image_request.h"
#include "fuzz_check.h"
#include "web/request_names.h"

#include <cstdint>
#include <string>

// Each parser may turn the input down, so the checks run only on a name it accepted. The bounds
// are inclusive: 40 by 30 and 720 by 576 both pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (const auto request = vistrel::ParseWebImageRequest(name)) {
        FUZZ_CHECK(request->camera >= 1 && request->camera <= 16);
        FUZZ_CHECK(request->width >= 40 && request->width <= 720);
        FUZZ_CHECK(request->height >= 30 && request->height <= 576);
        FUZZ_CHECK(request->quality >= 1 && request->quality <= 99);
    }
    if (const auto request = vistrel::ParseImageRequestName(name)) {
        FUZZ_CHECK(request->width >= 40 && request->width <= 720);
        FUZZ_CHECK(request->height >= 30 && request->height <= 576);
        FUZZ_CHECK(request->quality >= 1 && request->quality <= 99);
        // The two parts and one dot must rebuild the whole input, so the parser can drop nothing:
        // base "a" with extension "jpg" is right only for "a.jpg".
        FUZZ_CHECK(request->baseName + "." + request->extension == name);
    }
    return 0;
}

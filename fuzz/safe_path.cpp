// The check that keeps every request inside its folder.
#include "fuzz_check.h"
#include "web/http_support.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Whether any "/"- or "\"-separated part of the path is "..".
bool ClimbsOut(std::string_view path)
{
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("/\\", start);
        // The last part has no separator behind it, so npos goes in as the length and substr takes
        // the rest.
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        // Whole parts are compared: "a/../b" stops at its second part, while "a..b" is one part
        // and passes.
        if (part == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    // A refusal is a valid answer for any input; the checks below bind accepted paths only.
    if (!vistrel::IsSafeDocumentPath(document))
        return 0;
    FUZZ_CHECK(!document.starts_with('/') && !document.starts_with('\\'));
    FUZZ_CHECK(!ClimbsOut(document));
    FUZZ_CHECK(document.find('\0') == std::string_view::npos);
    return 0;
}

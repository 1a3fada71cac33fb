// WML settings names of the WAP decks.
#include "fuzz_check.h"
#include "web/request_names.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string base = vistrel::WmlSettingsBase(name);
    // The base must be a prefix of the name; an empty base passes as well.
    FUZZ_CHECK(name.starts_with(base));
    if (const auto settings = vistrel::ParseWmlSettingsName(name)) {
        FUZZ_CHECK(settings->width >= 40 && settings->width <= 720);
        FUZZ_CHECK(settings->height >= 30 && settings->height <= 576);
        FUZZ_CHECK(settings->quality >= 1 && settings->quality <= 99);
        FUZZ_CHECK(settings->refresh >= 1 && settings->refresh <= 999);
        FUZZ_CHECK(settings->format == "wbmp" || settings->format == "gif" || settings->format == "jpg");
    }
    // The result is dropped: the call is here to run the number parser on arbitrary text.
    vistrel::ParseDecimal(name);
    return 0;
}

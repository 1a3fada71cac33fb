// The Authorization and Cookie headers, as a client may send them.
#include "fuzz_check.h"
#include "web/http_support.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string header(reinterpret_cast<const char*>(data), size);
    if (const auto credentials = vistrel::ParseBasicAuthorization(header))
        FUZZ_CHECK(credentials->user.size() + credentials->password.size() <= size);
    const auto cookies = vistrel::ParseCookieHeader(header);
    size_t total = 0;
    for (const auto& [name, value] : cookies)
        total += name.size() + value.size();
    FUZZ_CHECK(total <= size);
    // Equal texts compare equal, whatever they hold.
    FUZZ_CHECK(vistrel::ConstantTimeEquals(header, header));
    return 0;
}

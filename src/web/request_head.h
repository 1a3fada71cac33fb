#pragma once

#include <cstddef>
#include <string_view>

namespace vistrel {

// What the server lets a client send before anyone has checked its login.
// The station takes no bodies, so a request is its request line and headers.
struct RequestHeadLimits {
    size_t maxRequestLine { 4096 };
    size_t maxHeadBytes { 16 * 1024 };
    size_t maxHeaderCount { 64 };
    // Only a PUT (the settings) carries a body, and never a larger one.
    size_t maxPutBody { 64 * 1024 };
};

// Length of the head at the start of bytes (through the blank line), or 0
// while it is not complete yet.
size_t RequestHeadLength(std::string_view bytes);

// The refusal a complete head (as counted by RequestHeadLength) earns: 0 when
// it may go on to the handler, else 400 (malformed), 413 (announces a body
// other than a PUT's of at most maxPutBody bytes),
// 414 (request line too long) or 431 (too many or too large headers).
int CheckRequestHead(std::string_view head, const RequestHeadLimits& limits);

// The body length a head that passed CheckRequestHead announces; 0 without one.
size_t RequestBodyLength(std::string_view head);

// The refusal for bytes that have no complete head yet: 414 or 431 once the
// limits are already passed, else 0 (wait for more).
int CheckPartialHead(std::string_view bytes, const RequestHeadLimits& limits);

}

#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// A password kept as a salted scrypt hash with its parameters:
// "scrypt$LOG2N$R$P$SALT$KEY" (salt and key in hex). Never reversible.
struct ScryptCost {
    int log2N { 15 };
    int r { 8 };
    int p { 1 };
};

// A new record with a fresh random salt; empty when OpenSSL fails.
std::string MakePasswordHash(std::string_view password, ScryptCost cost = {});

// True when the password gives the record's key; compared in constant time.
// A record that does not parse, or whose cost is beyond what the station
// would ever make, is false without hashing.
bool VerifyPasswordHash(std::string_view password, std::string_view record);

}

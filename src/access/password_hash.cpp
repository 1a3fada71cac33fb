#include "access/password_hash.h"

#include "base/text_helpers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace vistrel {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// A record from a tampered store must not make a login take gigabytes.
constexpr int kMaxLog2N = 20;
constexpr int kMaxR = 16;
constexpr int kMaxP = 4;
constexpr uint64_t kMaxMemory = 256ull << 20;

std::optional<std::vector<uint8_t>> FromHex(std::string_view text)
{
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (ec != std::errc() || end != text.data() + i + 2)
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

std::optional<int> Number(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool Derive(std::string_view password, const std::vector<uint8_t>& salt, ScryptCost cost, std::vector<uint8_t>& key)
{
    return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), uint64_t { 1 } << cost.log2N,
               static_cast<uint64_t>(cost.r), static_cast<uint64_t>(cost.p), kMaxMemory, key.data(), key.size())
        == 1;
}

}

std::string MakePasswordHash(std::string_view password, ScryptCost cost)
{
    std::vector<uint8_t> salt(kSaltBytes);
    std::vector<uint8_t> key(kKeyBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !Derive(password, salt, cost, key))
        return {};
    return "scrypt$" + std::to_string(cost.log2N) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) + "$"
        + LowerHex(salt) + "$" + LowerHex(key);
}

bool VerifyPasswordHash(std::string_view password, std::string_view record)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t end = record.find('$', start);
        fields.push_back(record.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (fields.size() != 6 || fields[0] != "scrypt")
        return false;
    const auto log2N = Number(fields[1]);
    const auto r = Number(fields[2]);
    const auto p = Number(fields[3]);
    const auto salt = FromHex(fields[4]);
    const auto expected = FromHex(fields[5]);
    if (!log2N || !r || !p || !salt || !expected || *log2N < 1 || *log2N > kMaxLog2N || *r < 1 || *r > kMaxR
        || *p < 1 || *p > kMaxP || expected->size() != kKeyBytes)
        return false;
    std::vector<uint8_t> key(expected->size());
    if (!Derive(password, *salt, { *log2N, *r, *p }, key))
        return false;
    return CRYPTO_memcmp(key.data(), expected->data(), key.size()) == 0;
}

}

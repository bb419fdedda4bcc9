#include "core/track_id.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace vorlo {

std::string hash_path(std::string_view path) {
    // The one-shot SHA256() looks the algorithm up on every call; a library of 100,000 tracks
    // hashes 100,000 paths, so fetch it once and keep one context per thread.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    if (sha256 == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), path.data(), path.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace vorlo

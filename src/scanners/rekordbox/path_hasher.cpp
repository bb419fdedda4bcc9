#include "scanners/rekordbox/path_hasher.h"

#include <openssl/evp.h>

#include "core/track_id.h"

namespace vorlo::rekordbox {

struct PathHasher::State {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
};

PathHasher::PathHasher() : state_(std::make_unique<State>()) {
    state_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    state_->ctx = EVP_MD_CTX_new();
}

PathHasher::~PathHasher() {
    EVP_MD_CTX_free(state_->ctx);
    EVP_MD_free(state_->md);
}

std::string PathHasher::operator()(std::string_view path) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (state_->md == nullptr || state_->ctx == nullptr ||
        EVP_DigestInit_ex2(state_->ctx, state_->md, nullptr) != 1 ||
        EVP_DigestUpdate(state_->ctx, path.data(), path.size()) != 1 ||
        EVP_DigestFinal_ex(state_->ctx, digest, &len) != 1 || len < 8) {
        return hash_path(path);  // the one-shot form never fails this way
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace vorlo::rekordbox

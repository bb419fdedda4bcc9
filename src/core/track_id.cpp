#include "core/track_id.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "core/text.h"

namespace vorlo {

namespace {

TrackId hash_bytes(std::string_view bytes) {
    // The one-shot SHA256() looks the algorithm up on every call; a library of 100,000 tracks
    // hashes 100,000 paths, so fetch it once and keep one context per thread.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    if (sha256 == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    }
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits = (bits << 8) | digest[i];
    return TrackId{bits};
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string TrackId::text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i)
        out[static_cast<std::size_t>(i)] = kHex[(bits >> (60 - 4 * i)) & 0x0F];
    return out;
}

TrackId track_id_of(std::string_view location) {
    if (is_ascii(location)) return hash_bytes(location);  // NFC already, nothing to copy
    return hash_bytes(to_nfc(location));
}

bool is_file_url(std::string_view text) {
    return starts_with_ascii_nocase(text, "file:");
}

std::string path_of_file_url(std::string_view url) {
    if (!is_file_url(url)) return std::string(url);
    std::string_view rest = url.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (host.empty() || ascii_iequals(host, "localhost")) {
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        } else {
            return "//" + percent_decode(rest);
        }
    }
    std::string path = percent_decode(rest);
    // A file on a Windows drive ("file://localhost/C:/Music/a.mp3") is named from its drive
    // letter ("C:/Music/a.mp3"), as the programs of a library made on Windows store it.
    if (path.size() >= 3 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':' &&
        (path.size() == 3 || path[3] == '/')) {
        path.erase(0, 1);
    }
    return path;
}

std::string path_under(std::string_view root, std::string_view relative) {
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    std::string out;
    out.reserve(root.size() + 1 + relative.size());
    out.append(root).append("/").append(relative);
    return out;
}

}  // namespace vorlo

// The encrypted-page reader. The first byte chooses what the rest is: the encrypted file itself
// (even), or the plain pages of a library, encrypted here with the test library's keys so that
// the reader gets past the HMAC check and decrypts them (odd).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "fuzz_support.h"
#include "rekordbox_fuzz_support.h"

namespace {

// SQLCipher 4 page encryption with a zero IV (the reader takes the IV from the page).
std::string encrypt_pages(std::string plain, const vorlo::rekordbox::CipherKeys& keys,
                          std::string_view salt) {
    constexpr std::size_t kPage = vorlo::rekordbox::kCipherPageSize;
    plain.resize((plain.size() + kPage - 1) / kPage * kPage, '\0');
    std::string out(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (std::size_t i = 0; i < plain.size() / kPage; ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        const std::size_t start = number == 1 ? 16 : 0;
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data() + i * kPage);
        auto* page = reinterpret_cast<unsigned char*>(out.data() + i * kPage);
        unsigned char* iv = page + kPage - 80;
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.key.data(), iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, page + start, &len, in + start,
                          static_cast<int>(kPage - 80 - start));
        if (number == 1) std::memcpy(page, salt.data(), 16);
        std::string mac(reinterpret_cast<const char*>(page + start), kPage - 80 - start + 16);
        for (int b = 0; b < 4; ++b) mac.push_back(static_cast<char>(number >> (8 * b)));
        unsigned int mac_len = 0;
        HMAC(EVP_sha512(), keys.hmac_key.data(), 32,
             reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), page + kPage - 64,
             &mac_len);
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4 * vorlo::rekordbox::kCipherPageSize + 1) return 0;
    const auto& library = vorlo::fuzz::rekordbox_library();
    const std::string_view rest = vorlo::fuzz::as_bytes(data + 1, size - 1);
    std::string database(rest);
    if ((data[0] & 1) != 0) {
        database = encrypt_pages(database, library.keys, library.database.substr(0, 16));
    }
    const auto image = vorlo::rekordbox::decrypt_database(database, {}, library.keys);
    if (image && image.value().size() != database.size()) std::abort();
    return 0;
}

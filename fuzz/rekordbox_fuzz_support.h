#pragma once
// The rekordbox targets' fixed parts: the committed test library and its page keys, read once.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scanners/rekordbox/encrypted_image.h"

namespace vorlo::fuzz {

inline constexpr std::string_view kRekordboxPassphrase =
    "402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497";

struct RekordboxLibrary {
    std::string database;  // tests/rekordbox/data/library.db
    rekordbox::CipherKeys keys;
};

inline const RekordboxLibrary& rekordbox_library() {
    static const RekordboxLibrary library = [] {
        RekordboxLibrary l;
        std::ifstream in(VORLO_SOURCE_DIR "/tests/rekordbox/data/library.db", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        l.database = bytes.str();
        if (l.database.size() < 16) std::abort();
        auto keys =
            rekordbox::derive_cipher_keys(kRekordboxPassphrase, l.database.substr(0, 16));
        if (!keys) std::abort();
        l.keys = keys.value();
        return l;
    }();
    return library;
}

}  // namespace vorlo::fuzz

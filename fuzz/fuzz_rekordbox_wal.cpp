// The WAL replay over the committed test library: the input is the -wal file. It is read as it
// comes, and again with its checksums made right so the frames get to the salt and HMAC checks.
#include <cstdlib>

#include "../tools/gen_rekordbox_cipher.h"
#include "fuzz_support.h"
#include "rekordbox_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& library = vorlo::fuzz::rekordbox_library();
    std::string wal(vorlo::fuzz::as_bytes(data, size));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) vorlo::gen_rekordbox::rechecksum_wal(wal);
        const auto image = vorlo::rekordbox::decrypt_database(library.database, wal, library.keys);
        if (image && image.value().size() < library.database.size()) std::abort();
    }
    return 0;
}

#include "collector/archive.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace vorlo {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    std::string message = "Impossible de préparer l'archive (" + what + ")";
    if (error) message += " : " + std::string(zip_error_strerror(error));
    throw std::runtime_error(message);
}

struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

struct ErrorHolder {
    zip_error_t error{};
    ErrorHolder() { zip_error_init(&error); }
    ~ErrorHolder() { zip_error_fini(&error); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
};

}  // namespace

std::string make_bundle_archive(std::string_view json_text) {
    ErrorHolder err;
    // The archive is written into this in-memory buffer source.
    SourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &err.error));
    if (!target) fail("mémoire", &err.error);
    zip_t* za = zip_open_from_source(target.get(), ZIP_TRUNCATE, &err.error);
    if (!za) fail("ouverture", &err.error);
    // From here the archive holds a reference to `target`; keep one for reading back.
    zip_source_keep(target.get());

    // The entry's data is read straight from json_text, without a copy.
    zip_source_t* data = zip_source_buffer(za, json_text.data(), json_text.size(), 0);
    if (!data) {
        zip_discard(za);
        fail("entrée", nullptr);
    }
    const zip_int64_t index =
        zip_file_add(za, std::string(BUNDLE_ENTRY_NAME).c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        const std::string why = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("Impossible de préparer l'archive : " + why);
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        const std::string why = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("Impossible de préparer l'archive : " + why);
    }
    if (zip_close(za) != 0) {
        const std::string why = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("Impossible de préparer l'archive : " + why);
    }

    // Copy the finished archive out of the buffer source.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(target.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        fail("taille", zip_source_error(target.get()));
    }
    if (zip_source_open(target.get()) != 0) fail("lecture", zip_source_error(target.get()));
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(target.get(), out.data(), st.size);
    zip_source_close(target.get());
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        fail("lecture", zip_source_error(target.get()));
    }
    return out;
}

std::string read_bundle_entry(std::string_view zip_bytes) {
    ErrorHolder err;
    SourcePtr source(zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &err.error));
    if (!source) fail("mémoire", &err.error);
    zip_t* za = zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &err.error);
    if (!za) fail("ouverture", &err.error);
    zip_source_keep(source.get());
    struct Closer {
        zip_t* za;
        ~Closer() { zip_discard(za); }
    } closer{za};

    zip_stat_t st;
    zip_stat_init(&st);
    const std::string name(BUNDLE_ENTRY_NAME);
    if (zip_stat(za, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        throw std::runtime_error("L'archive n'a pas d'entrée " + name);
    }
    zip_file_t* file = zip_fopen(za, name.c_str(), 0);
    if (!file)
        throw std::runtime_error("Lecture de l'archive impossible : " +
                                 std::string(zip_strerror(za)));
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(file, out.data(), st.size);
    const std::string why = n < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        throw std::runtime_error("Lecture de l'archive impossible : " + why);
    }
    return out;
}

}  // namespace vorlo

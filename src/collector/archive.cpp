#include "collector/archive.h"

#include <zip.h>
#include <zlib.h>

#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

namespace vorlo {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    std::string message = "Impossible de préparer l'archive (" + what + ")";
    if (error) message += " : " + std::string(zip_error_strerror(error));
    throw std::runtime_error(message);
}

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The MS-DOS time and date of now, local time (what unzip tools show for the entry).
std::pair<std::uint32_t, std::uint32_t> dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (localtime_r(&now, &t) == nullptr || t.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01
    const auto time =
        static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    const auto date =
        static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return {time, date};
}

constexpr std::uint32_t kVersionNeeded = 20;  // 2.0: deflate
constexpr std::uint32_t kMethodDeflate = 8;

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

struct Deflater::Stream {
    z_stream z{};
};

Deflater::Deflater(int level) : stream_(std::make_unique<Stream>()) {
    // Raw deflate (negative window bits): the ZIP entry carries no zlib header or trailer.
    if (deflateInit2(&stream_->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Impossible de préparer l'archive (compression)");
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

Deflater::~Deflater() {
    deflateEnd(&stream_->z);
}

void Deflater::run(int flush) {
    z_stream& z = stream_->z;
    for (;;) {
        // Room for what this round may write; the string keeps what was written. Small rounds:
        // the room is zero-filled, and what is not written would stay as slack.
        const std::size_t used = out_.size();
        constexpr std::size_t room = 256 * 1024;
        out_.resize(used + room);
        z.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
        z.avail_out = static_cast<uInt>(room);
        const int status = deflate(&z, flush);
        out_.resize(used + room - z.avail_out);
        if (status == Z_STREAM_ERROR)
            throw std::runtime_error("Impossible de préparer l'archive (compression)");
        // Done when the input is used up and deflate left output room unfilled (Z_NO_FLUSH and
        // Z_SYNC_FLUSH), or when the stream has ended (Z_FINISH).
        if (status == Z_STREAM_END) return;
        if (z.avail_in == 0 && z.avail_out != 0 && flush != Z_FINISH) return;
    }
}

void Deflater::add(std::string_view bytes) {
    if (finished_) throw std::logic_error("Deflater::add after finish");
    // zlib counts in 32-bit units: feed very large texts in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const std::string_view slice = bytes.substr(0, kSlice);
        crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(slice.data()),
                                                static_cast<uInt>(slice.size())));
        stream_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
        stream_->z.avail_in = static_cast<uInt>(slice.size());
        run(Z_NO_FLUSH);
        size_ += slice.size();
        bytes.remove_prefix(slice.size());
    }
}

void Deflater::finish(bool last) {
    if (finished_) throw std::logic_error("Deflater::finish twice");
    finished_ = true;
    stream_->z.next_in = nullptr;
    stream_->z.avail_in = 0;
    run(last ? Z_FINISH : Z_SYNC_FLUSH);
    out_.shrink_to_fit();
}

// zlib declares crc32_combine64 only beside a C library with the large-file names (glibc), not on
// macOS; crc32_combine takes a z_off_t (off_t), 64 bits on both.
static_assert(sizeof(z_off_t) >= 8, "crc32_combine needs 64-bit lengths");

std::uint32_t combine_crc(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len_b) {
    return static_cast<std::uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(len_b)));
}

std::string zip_bundle_entry(std::string_view head_deflate, std::string_view tail_deflate,
                             std::uint32_t crc, std::uint64_t size) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();  // ZIP64 marker
    const std::uint64_t compressed = head_deflate.size() + tail_deflate.size();
    const std::string_view name = BUNDLE_ENTRY_NAME;
    const std::uint64_t central_at = 30 + name.size() + compressed;
    if (size >= kLimit || compressed >= kLimit || central_at >= kLimit)
        throw std::runtime_error("Impossible de préparer l'archive : le bundle dépasse 4 Go");
    const std::pair<std::uint32_t, std::uint32_t> stamp = dos_time_now();
    const std::uint32_t time = stamp.first;
    const std::uint32_t date = stamp.second;
    const auto name_size = static_cast<std::uint32_t>(name.size());

    std::string zip;
    zip.reserve(static_cast<std::size_t>(central_at) + 46 + name.size() + 22);
    // The fields from "version needed" to "extra field length", the same in both headers.
    const auto put_entry = [&] {
        put16(zip, kVersionNeeded);
        put16(zip, 0);  // flags: the name is plain ASCII, sizes stand here (no data descriptor)
        put16(zip, kMethodDeflate);
        put16(zip, time);
        put16(zip, date);
        put32(zip, crc);
        put32(zip, static_cast<std::uint32_t>(compressed));
        put32(zip, static_cast<std::uint32_t>(size));
        put16(zip, name_size);
        put16(zip, 0);  // extra field length
    };
    put32(zip, 0x04034b50);  // local file header
    put_entry();
    zip.append(name);
    zip.append(head_deflate);
    zip.append(tail_deflate);

    put32(zip, 0x02014b50);                  // central directory header
    put16(zip, (3u << 8) | kVersionNeeded);  // made by: Unix, 2.0
    put_entry();
    put16(zip, 0);               // comment length
    put16(zip, 0);               // disk number
    put16(zip, 0);               // internal attributes
    put32(zip, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
    put32(zip, 0);               // offset of the local header
    zip.append(name);

    put32(zip, 0x06054b50);  // end of central directory
    put16(zip, 0);           // this disk
    put16(zip, 0);           // disk of the central directory
    put16(zip, 1);           // entries on this disk
    put16(zip, 1);           // entries
    put32(zip, static_cast<std::uint32_t>(46 + name.size()));
    put32(zip, static_cast<std::uint32_t>(central_at));
    put16(zip, 0);  // comment length
    return zip;
}

std::string make_bundle_archive(std::string_view json_text) {
    Deflater deflater;
    deflater.add(json_text);
    deflater.finish(true);
    return zip_bundle_entry({}, deflater.compressed(), deflater.crc(), deflater.size());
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
    // One byte more than the entry holds: libzip checks the CRC when a read reaches the end.
    std::string out(static_cast<std::size_t>(st.size) + 1, '\0');
    zip_int64_t n = zip_fread(file, out.data(), st.size);
    if (n >= 0 && zip_fread(file, out.data() + n, 1) != 0) n = -1;
    const std::string why = n < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    out.resize(st.size);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        throw std::runtime_error("Lecture de l'archive impossible : " + why);
    }
    return out;
}

}  // namespace vorlo

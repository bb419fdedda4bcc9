// Every prefix of a file of each format is read without a crash or a read outside the bytes (the
// sanitizer build checks that), and gives either a result no larger than the whole file's or the
// reader's failure. Small inputs are cut at every length; large ones at every length near both
// ends and at a stride in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/gen_itunes.h"
#include "../djay/tsaf_writer.h"
#include "../itunes/itunes_test_support.h"
#include "../rekordbox/rekordbox_test_support.h"
#include "../serato/serato_test_support.h"
#include "core/json_writer.h"
#include "core/scan_context.h"
#include "core/scanner.h"
#include "scanners/djay/bookmark.h"
#include "scanners/djay/record_fields.h"
#include "scanners/djay/tsaf.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/plist_reader.h"
#include "scanners/rekordbox/encrypted_image.h"
#include "scanners/rekordbox/xml_export.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/crates.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/history.h"
#include "scanners/serato/id3.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"

namespace vorlo {
namespace {

namespace sg = serato_gen;
namespace dj = djay_test;

// The lengths to cut `size` bytes at: all of them up to `every`, otherwise every length within
// `every / 2` of either end and about `every` more spread between.
std::vector<std::size_t> prefix_lengths(std::size_t size, std::size_t every = 2048) {
    std::vector<std::size_t> out;
    if (size <= every) {
        for (std::size_t n = 0; n <= size; ++n)
            out.push_back(n);
        return out;
    }
    const std::size_t edge = every / 2;
    for (std::size_t n = 0; n <= edge; ++n)
        out.push_back(n);
    const std::size_t stride = std::max<std::size_t>(1, (size - 2 * edge) / every);
    for (std::size_t n = edge + stride; n < size - edge; n += stride)
        out.push_back(n);
    for (std::size_t n = size - edge; n <= size; ++n)
        out.push_back(n);
    return out;
}

bool writes_as_json(const JsonValue& value) {
    return static_cast<bool>(to_json_text(value));
}

std::int64_t integer_at(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    return v != nullptr && v->is_integer() ? v->as_integer() : -1;
}

std::string serato_database(std::size_t tracks) {
    std::string db = sg::version_chunk("2.0/Serato Scratch LIVE Database");
    for (std::size_t i = 0; i < tracks; ++i) {
        db += sg::database_track("Music/track " + std::to_string(i) + ".mp3", i);
    }
    return db;
}

TEST(Truncation, SeratoDatabaseEveryPrefixReads) {
    const std::string db = serato_database(12);
    std::size_t whole = 0;
    for (const std::string_view body : serato::GroupedChunks(db).all(serato::chunk_tag("otrk"))) {
        whole += serato::parse_otrk(body) ? 1 : 0;
    }
    ASSERT_EQ(whole, 12u);
    for (const std::size_t n : prefix_lengths(db.size())) {
        const std::string_view prefix(db.data(), n);
        std::size_t tracks = 0;
        for (const std::string_view body :
             serato::GroupedChunks(prefix).all(serato::chunk_tag("otrk"))) {
            if (auto track = serato::parse_otrk(body)) {
                ++tracks;
                ASSERT_FALSE(track->location.empty());
                ASSERT_TRUE(writes_as_json(test::home_track_record(std::move(*track)))) << n;
            }
        }
        ASSERT_LE(tracks, whole) << n;
    }
}

// The whole scanner over a cut database V2 and a cut crate: a result, never a failure, once the
// database holds a whole chunk header; before that it is refused with the reason. A cut database
// is read up to the cut, and the run report says where the walk stopped.
TEST(Truncation, SeratoScanOverCutFiles) {
    test::TempHome home;
    const std::string db = serato_database(6);
    const std::string crate = sg::crate_file({"Music/track 1.mp3", "Music/track 2.mp3"});
    // Where the top-level chunks of the whole database end: a cut there loses no byte.
    std::set<std::size_t> chunk_ends;
    serato::for_each_chunk(db, [&](serato::ChunkTag, std::string_view body) {
        chunk_ends.insert(static_cast<std::size_t>(body.data() - db.data()) + body.size());
    });
    const std::size_t steps = 24;
    for (std::size_t i = 0; i <= steps; ++i) {
        const std::size_t cut = db.size() * i / steps;
        sg::write_file(home.serato() / "database V2", db.substr(0, cut));
        sg::write_file(home.serato() / "Subcrates" / "A.crate",
                       crate.substr(0, crate.size() * i / steps));
        if (cut < 8) {
            try {
                (void)serato::scan(home.context());
                ADD_FAILURE() << "a database of " << cut << " bytes is read";
            } catch (const ScanFailure& e) {
                EXPECT_NE(std::string(e.what()).find(cut == 0 ? "fichier vide" : "trop court"),
                          std::string::npos)
                    << e.what();
            }
            continue;
        }
        RunReport report;
        ScanContext context = home.context();
        context.report = &report;
        const ScanResult result = serato::scan(context);
        const bool stopped_early =
            report.text().find("read in part: the walk stopped at byte ") != std::string::npos;
        EXPECT_EQ(stopped_early, !chunk_ends.contains(cut)) << cut << "\n" << report.text();
        ASSERT_TRUE(writes_as_json(result)) << i;
        const std::int64_t count = integer_at(result, "track_count");
        ASSERT_GE(count, 0) << i;
        ASSERT_LE(count, 6) << i;
        if (i == steps) {
            EXPECT_EQ(count, 6);
        }
    }
}

TEST(Truncation, SeratoCrateEveryPrefixReads) {
    const std::vector<std::string> members = {"Music/a.mp3", "Music/été/b.flac", "", "c.wav"};
    const std::string crate = sg::crate_file(members);
    const std::vector<std::string> whole = serato::parse_crate_bytes(crate);
    ASSERT_GE(whole.size(), 3u);
    for (const std::size_t n : prefix_lengths(crate.size())) {
        const std::vector<std::string> got = serato::parse_crate_bytes(crate.substr(0, n));
        ASSERT_LE(got.size(), whole.size()) << n;
        // Every member but a cut last one is read whole.
        for (std::size_t i = 0; i + 1 < got.size(); ++i)
            ASSERT_EQ(got[i], whole[i]) << n;
    }
}

TEST(Truncation, SeratoSessionEveryPrefixReads) {
    std::string session = sg::version_chunk("1.0/Serato Scratch LIVE Review");
    for (std::uint32_t i = 0; i < 5; ++i) {
        session += sg::session_entry(i + 1, "/Music/song " + std::to_string(i) + ".mp3",
                                     1700000000u + 300u * i);
    }
    const auto whole = test::session_file_record("s.session", session, false);
    ASSERT_TRUE(whole.has_value());
    const std::int64_t whole_entries = integer_at(*whole, "track_count");
    ASSERT_EQ(whole_entries, 5);
    for (const std::size_t n : prefix_lengths(session.size())) {
        for (const bool anonymize : {true, false}) {
            const auto got = test::session_file_record(
                "s.session", std::string_view(session).substr(0, n), anonymize);
            if (!got) continue;
            ASSERT_TRUE(writes_as_json(*got)) << n;
            ASSERT_GE(integer_at(*got, "track_count"), 1) << n;
            ASSERT_LE(integer_at(*got, "track_count"), whole_entries) << n;
        }
    }
}

TEST(Truncation, Markers2AndId3EveryPrefixReads) {
    const std::string payload = sg::markers2_payload(4, 2);
    const std::string object = sg::markers2_object(payload);
    ASSERT_EQ(serato::count_markers2(object), 4);
    for (const std::size_t n : prefix_lengths(object.size())) {
        const std::int64_t count = serato::count_markers2(object.substr(0, n));
        ASSERT_GE(count, 0) << n;
        ASSERT_LE(count, 4) << n;
    }
    const std::string geob = sg::geob_data("Serato Markers2", object);
    const std::string files[] = {
        sg::id3_tag(2, {{"TT2", sg::text_frame_data("t")}, {"GEO", geob}}) + sg::fake_audio(1),
        sg::id3_tag(3, {{"APIC", sg::apic_data(300)}, {"GEOB", geob}}, 16, 0x80) +
            sg::fake_audio(1),
        sg::id3_tag(4, {{"TIT2", sg::text_frame_data("t")}, {"GEOB", geob}}, 0, 0, true) +
            sg::fake_audio(1),
        // Unsynchronised frame with its data length in front (format flags 0x03).
        sg::id3_tag(4, {sg::Id3Frame{"GEOB",
                                     sg::syncsafe32(static_cast<std::uint32_t>(geob.size())) +
                                         sg::unsynchronise(geob),
                                     0, 0x03}}) +
            sg::fake_audio(1),
    };
    for (const std::string& file : files) {
        const auto whole = serato::find_geob_object_in(file, "Serato Markers2");
        ASSERT_TRUE(whole.has_value()) << file.size();
        ASSERT_EQ(serato::count_markers2(*whole), 4);
        for (const std::size_t n : prefix_lengths(file.size())) {
            const auto got = serato::find_geob_object_in(file.substr(0, n), "Serato Markers2");
            // A frame cut short is not read: the object comes whole or not at all.
            if (got) {
                ASSERT_EQ(*got, *whole) << n;
            }
        }
    }
}

TEST(Truncation, TsafBlobEveryPrefixIsRefused) {
    dj::Location l;
    l.uuid = "0123456789abcdef0123456789abcdef";
    l.title_id = {"fedcba9876543210fedcba9876543210", "Titre", "Artiste", 215.5, false};
    l.urls = {"file:///Users/dj/Music/a%20b.mp3"};
    l.bookmark = {"Users", "dj", "Music", "a b.mp3"};
    l.album = "Album";
    const std::string blobs[] = {dj::location_blob(l), dj::analyzed_blob(l.uuid, 124.0, 3),
                                 dj::playlist_item_blob(l.uuid, l.uuid, l.title_id.uuid)};
    for (const std::string& blob : blobs) {
        djay::TsafRecord record;
        ASSERT_TRUE(record.decode(blob));
        const std::size_t used = record.bytes_read();
        for (const std::size_t n : prefix_lengths(blob.size())) {
            const std::string_view prefix(blob.data(), n);
            const bool ok = record.decode(prefix);
            // A blob cut before its last byte used never decodes.
            if (n < used) {
                ASSERT_FALSE(ok) << n;
            }
            ASSERT_EQ(ok, record.ok());
            const djay::LocationFields fields = djay::extract_location(prefix);
            if (!ok) {
                ASSERT_FALSE(fields.path.has_value()) << n;
            }
            (void)djay::extract_analyzed(prefix);
        }
    }
}

TEST(Truncation, BookmarkEveryPrefixReads) {
    const std::string bookmark = dj::bookmark_bytes({"Users", "dj", "Music", "é b.mp3"});
    ASSERT_EQ(djay::bookmark_path(bookmark), "/Users/dj/Music/é b.mp3");
    for (const std::size_t n : prefix_lengths(bookmark.size())) {
        const auto path = djay::bookmark_path(std::string_view(bookmark).substr(0, n));
        if (path) {
            ASSERT_EQ(*path, "/Users/dj/Music/é b.mp3") << n;
        }
    }
}

// An export as the Music application writes it, in both forms, through the whole reader.
TEST(Truncation, ItunesExportEveryPrefixScans) {
    std::ostringstream xml;
    gen::write_itunes_export(xml, {.tracks = 6, .playlists = 2, .playlist_items = 4, .seed = 3});
    const std::string forms[] = {xml.str(), itunes::test::binary_twin(xml.str())};
    for (const std::string& bytes : forms) {
        const ScanResult whole = itunes::scan_bytes(bytes, {});
        ASSERT_EQ(whole.find("error"), nullptr);
        const std::int64_t whole_tracks = integer_at(whole, "track_count");
        ASSERT_GT(whole_tracks, 0);
        for (const std::size_t n : prefix_lengths(bytes.size(), 1024)) {
            try {
                const ScanResult got = itunes::scan_bytes(bytes.substr(0, n), {});
                ASSERT_TRUE(writes_as_json(got)) << n;
                if (got.find("error") == nullptr) {
                    ASSERT_LE(integer_at(got, "track_count"), whole_tracks) << n;
                }
            } catch (const ScanFailure&) {
                // A document that reads but is not a library.
            }
        }
    }
}

TEST(Truncation, RekordboxXmlExportEveryPrefixReads) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
        "<PRODUCT Name=\"rekordbox\" Version=\"6.6.4\"/>\n<COLLECTION Entries=\"8\">\n";
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        xml += "<TRACK TrackID=\"" + n + "\" Location=\"file://localhost/Music/caf%C3%A9%20" + n +
               ".mp3\" Name=\"Titre " + n + "\" Artist=\"Art &amp; co\" AverageBpm=\"12" + n +
               ".00\" TotalTime=\"24" + n + "\" BitRate=\"320\" PlayCount=\"" + n +
               "\"><TEMPO Inizio=\"0.02\" Bpm=\"128.00\"/><POSITION_MARK Type=\"0\" "
               "Start=\"1.0\" Num=\"0\"/></TRACK>\n";
    }
    xml +=
        "</COLLECTION>\n<PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">"
        "<NODE Name=\"Set\" Type=\"1\" KeyType=\"0\" Entries=\"2\"><TRACK Key=\"1\"/>"
        "<TRACK Key=\"2\"/></NODE></NODE></PLAYLISTS>\n</DJ_PLAYLISTS>\n";
    const ScanResult whole = rekordbox::read_xml_export(xml, {});
    ASSERT_EQ(whole.find("error"), nullptr);
    ASSERT_EQ(integer_at(whole, "track_count"), 8);
    for (const std::size_t n : prefix_lengths(xml.size(), 1024)) {
        const ScanResult got = rekordbox::read_xml_export(std::string_view(xml).substr(0, n), {});
        ASSERT_TRUE(writes_as_json(got)) << n;
        // A cut document is malformed: the parser's error, never a partial collection.
        if (n < xml.size() - 1) {
            ASSERT_NE(got.find("error"), nullptr) << n;
        }
    }
}

// The committed encrypted test library: every cut of the main file fails cleanly or decrypts,
// and every cut of its WAL still gives the image (the frames cut off are not applied).
TEST(Truncation, RekordboxEncryptedDatabaseAndWalEveryPrefix) {
    namespace rt = test::rekordbox;
    const std::string database = rt::read_file(rt::data_dir() / "library.db");
    const std::string wal = rt::read_file(rt::data_dir() / "library.db-wal");
    const auto keys = rekordbox::derive_cipher_keys(rt::kPassphrase, database.substr(0, 16));
    ASSERT_TRUE(keys);
    const auto with_wal = rekordbox::decrypt_database(database, wal, keys.value());
    ASSERT_TRUE(with_wal) << with_wal.error().message;
    const auto without_wal = rekordbox::decrypt_database(database, "", keys.value());
    ASSERT_TRUE(without_wal);
    ASSERT_NE(with_wal.value().view(), without_wal.value().view());  // the WAL changes pages
    for (const std::size_t n : prefix_lengths(database.size(), 512)) {
        const auto got =
            rekordbox::decrypt_database(std::string_view(database).substr(0, n), "", keys.value());
        if (got) {
            ASSERT_EQ(n % rekordbox::kCipherPageSize, 0u) << n;
        }
    }
    for (const std::size_t n : prefix_lengths(wal.size(), 512)) {
        const auto got =
            rekordbox::decrypt_database(database, std::string_view(wal).substr(0, n), keys.value());
        ASSERT_TRUE(got) << n << ": " << got.error().message;
        ASSERT_GE(got.value().size(), database.size()) << n;
        if (n == wal.size()) {
            ASSERT_EQ(got.value().view(), with_wal.value().view());
        }
    }
}

}  // namespace
}  // namespace vorlo

// The rekordbox XML road on a 100,000-track export against pugixml's bare parse of the same
// bytes. Goal: at most 1.5 times the bare parse.
//
// The export is made in memory at start, shaped like rekordbox's own (every TRACK with its ~27
// attributes, a TEMPO and a few POSITION_MARK children, and a playlist tree naming every track).
// BM_ScanXmlFromHome also reads it from a file under a temporary home folder.
//
// BM_RecordsWithoutXml and BM_IdentifiersOnly measure the floor under the road: the records and
// ids it must return, without any XML. Figures and what they show are in BENCHMARKS.md.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/text.h"
#include "core/track_id.h"
#include "core/track_record.h"
#include "portable.h"
#include "scanners/rekordbox/values.h"
#include "scanners/rekordbox/xml_export.h"

namespace {

constexpr int kTracks = 100000;

const std::string& export_text() {
    static const std::string text = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
            "  <PRODUCT Name=\"rekordbox\" Version=\"6.6.2\" Company=\"AlphaTheta\"/>\n"
            "  <COLLECTION Entries=\"100000\">\n";
        for (int i = 0; i < kTracks; ++i) {
            const std::string n = std::to_string(i);
            s += "    <TRACK TrackID=\"" + n + "\" Name=\"Track " + n +
                 " (Original Mix)\" Artist=\"Artist " + std::to_string(i % 997) +
                 "\" Composer=\"\" Album=\"Album " + std::to_string(i % 97) +
                 "\" Grouping=\"\" Genre=\"Tech House\" Kind=\"MP3 File\" Size=\"9876543\" "
                 "TotalTime=\"" +
                 std::to_string(180 + i % 300) +
                 "\" DiscNumber=\"0\" TrackNumber=\"1\" Year=\"2019\" AverageBpm=\"" +
                 std::to_string(100 + i % 60) +
                 ".00\" DateAdded=\"2022-04-09\" BitRate=\"320\" SampleRate=\"44100\" "
                 "Comments=\"Promo &amp; more\" PlayCount=\"" +
                 std::to_string(i % 13) +
                 "\" Rating=\"0\" Location=\"file://localhost/Users/dj/Music/Artist%20" +
                 std::to_string(i % 997) + "/Album%20" + std::to_string(i % 97) + "/" + n +
                 "%20Track.mp3\" Remixer=\"\" Tonality=\"Am\" Label=\"Label\" Mix=\"\">\n"
                 "      <TEMPO Inizio=\"0.025\" Bpm=\"128.00\" Metro=\"4/4\" Battito=\"1\"/>\n"
                 "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"0.025\" Num=\"-1\"/>\n"
                 "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"15.025\" Num=\"0\"/>\n"
                 "      <POSITION_MARK Name=\"\" Type=\"4\" Start=\"30.025\" End=\"32.0\" "
                 "Num=\"-1\"/>\n"
                 "    </TRACK>\n";
        }
        s += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"10\">\n";
        for (int p = 0; p < 10; ++p) {
            s += "      <NODE Name=\"List " + std::to_string(p) +
                 "\" Type=\"1\" KeyType=\"0\" Entries=\"10000\">\n";
            for (int i = p; i < kTracks; i += 10)
                s += "        <TRACK Key=\"" + std::to_string(i) + "\"/>\n";
            s += "      </NODE>\n";
        }
        s += "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
        return s;
    }();
    return text;
}

void BM_PugixmlBareParse(benchmark::State& state) {
    const std::string& text = export_text();
    for (auto _ : state) {
        pugi::xml_document doc;
        const auto r =
            doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
        benchmark::DoNotOptimize(r.status);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_PugixmlBareParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Parse and build every track and playlist record from bytes in memory.
void BM_XmlRoadFromBytes(benchmark::State& state) {
    const std::string& text = export_text();
    for (auto _ : state) {
        auto result = vorlo::rekordbox::read_xml_export(text, {});
        benchmark::DoNotOptimize(result.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_XmlRoadFromBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the road must produce, without any XML: the same 100,000 fourteen-member track records and
// 100,000 playlist-entry identifiers, built from attribute texts taken out of the document before
// timing. This is the part of the road no parser can remove; it bounds the road from below at
// (bare parse + this).
void BM_RecordsWithoutXml(benchmark::State& state) {
    struct Texts {
        std::string location, name, artist, album, genre, year, bpm, key, time, bitrate, plays,
            rating, playlist_key;
    };
    static const std::vector<Texts> texts = [] {
        pugi::xml_document doc;
        const std::string& text = export_text();
        doc.load_buffer(text.data(), text.size());
        std::vector<Texts> out;
        for (const pugi::xml_node& t :
             doc.document_element().child("COLLECTION").children("TRACK")) {
            Texts x;
            x.location = t.attribute("Location").value();
            x.name = t.attribute("Name").value();
            x.artist = t.attribute("Artist").value();
            x.album = t.attribute("Album").value();
            x.genre = t.attribute("Genre").value();
            x.year = t.attribute("Year").value();
            x.bpm = t.attribute("AverageBpm").value();
            x.key = t.attribute("Tonality").value();
            x.time = t.attribute("TotalTime").value();
            x.bitrate = t.attribute("BitRate").value();
            x.plays = t.attribute("PlayCount").value();
            x.rating = t.attribute("Rating").value();
            x.playlist_key = t.attribute("TrackID").value();
            out.push_back(std::move(x));
        }
        return out;
    }();
    using vorlo::JsonValue;
    for (auto _ : state) {
        JsonValue::Array tracks;
        tracks.reserve(texts.size());
        for (const Texts& x : texts) {
            tracks.push_back(vorlo::track_json(
                {
                    .id = vorlo::hash_path(x.location),
                    .filename = std::string(vorlo::base_name_ignoring_trailing_slashes(x.location)),
                    .title = x.name,
                    .artist = x.artist,
                    .album = x.album,
                    .genre = x.genre,
                    .year = x.year,
                    .bpm = vorlo::rekordbox::positive_float_text(x.bpm),
                    .key = x.key,
                    .duration = vorlo::rekordbox::positive_float_text(x.time),
                    .bitrate = vorlo::rekordbox::safe_int_text(x.bitrate),
                    .plays = vorlo::rekordbox::safe_int_text(x.plays),
                    .rating = vorlo::rekordbox::safe_int_text(x.rating),
                    .n_cues = 2,
                },
                vorlo::TrackLayout::Rekordbox));
        }
        JsonValue::Array ids;
        ids.reserve(texts.size());
        for (const Texts& x : texts)
            ids.emplace_back(vorlo::hash_path(x.playlist_key));
        benchmark::DoNotOptimize(tracks.data());
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_RecordsWithoutXml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Only the 200,000 SHA-256 identifiers of the road (a track's and a playlist entry's).
void BM_IdentifiersOnly(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 0; i < kTracks; ++i)
        paths.push_back("file://localhost/Users/dj/Music/Artist%20" + std::to_string(i % 997) +
                        "/Album%20" + std::to_string(i % 97) + "/" + std::to_string(i) +
                        "%20Track.mp3");
    for (auto _ : state) {
        std::size_t n = 0;
        for (const std::string& p : paths)
            n += vorlo::hash_path(p).size();
        for (int i = 0; i < kTracks; ++i)
            n += vorlo::hash_path(std::to_string(i)).size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_IdentifiersOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A home folder holding the export as Music/rekordbox.xml, made once, removed at exit.
const std::filesystem::path& export_home() {
    static const std::filesystem::path home = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorlo-bench-XXXXXX").string();
        std::filesystem::path h = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(h / "Music");
        std::ofstream out(h / "Music" / "rekordbox.xml", std::ios::binary);
        out << export_text();
        return h;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(home, ec);
        }
    } cleanup;
    return home;
}

// pugixml reading and parsing the file by itself.
void BM_PugixmlBareLoadFile(benchmark::State& state) {
    const std::string file = (export_home() / "Music" / "rekordbox.xml").string();
    for (auto _ : state) {
        pugi::xml_document doc;
        const auto r = doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_auto);
        benchmark::DoNotOptimize(r.status);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(export_text().size()));
}
BENCHMARK(BM_PugixmlBareLoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole road: find the export under the home folder, read the file, parse, build.
void BM_ScanXmlFromHome(benchmark::State& state) {
    vorlo::ScanContext context;
    context.home = export_home();
    for (auto _ : state) {
        auto result = vorlo::rekordbox::scan_xml(context);
        benchmark::DoNotOptimize(result.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(export_text().size()));
}
BENCHMARK(BM_ScanXmlFromHome)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();  // for every benchmark alike
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

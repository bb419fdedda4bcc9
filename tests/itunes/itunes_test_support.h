#pragma once
// Helpers of the iTunes tests: a temporary home folder, files in it, small library documents and
// their binary twins.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_writer.h"
#include "test_support.h"

namespace vorlo::itunes::test {

// A fresh folder that stands in as the home folder of the scans given its context(), removed at
// the end.
class TempHome {
  public:
    TempHome() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vorlo-itunes-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The context of a scan over this home folder (no application folders).
    ScanContext context(bool anonymize = true, ProgressCallback progress = {},
                        RunReport* report = nullptr) const {
        return vorlo::test::context_over(path_, anonymize, std::move(progress), report);
    }

    // Writes a file under the home folder, making the folders on the way.
    std::filesystem::path write(const std::string& relative, std::string_view content) const {
        const std::filesystem::path p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::filesystem::path make_dir(const std::string& relative) const {
        const std::filesystem::path p = path_ / relative;
        std::filesystem::create_directories(p);
        return p;
    }

  private:
    std::filesystem::path path_;
};

inline std::string plist_xml(std::string_view body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n") +
           std::string(body) + "\n</plist>\n";
}

// A library document with the given entries of "Tracks" and elements of "Playlists".
inline std::string library_xml(std::string_view tracks, std::string_view playlists = {}) {
    return plist_xml(
        "<dict>\n<key>Major Version</key><integer>1</integer>\n"
        "<key>Tracks</key>\n<dict>\n" +
        std::string(tracks) + "</dict>\n<key>Playlists</key>\n<array>\n" + std::string(playlists) +
        "</array>\n</dict>");
}

// One "Tracks" entry: key, then the track dictionary holding Track ID and the given pairs.
inline std::string track_xml(int id, std::string_view pairs) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" +
           std::to_string(id) + "</integer>" + std::string(pairs) + "</dict>\n";
}

inline std::string location_xml(std::string_view location) {
    return "<key>Location</key><string>" + std::string(location) + "</string>";
}

inline std::string playlist_xml(std::string_view pairs, std::initializer_list<int> ids) {
    std::string out = "<dict>" + std::string(pairs) + "<key>Playlist Items</key><array>";
    for (int id : ids)
        out += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
    return out + "</array></dict>\n";
}

inline std::string json(const JsonValue& value) {
    auto text = to_json_text(value);
    if (!text) throw std::runtime_error("no JSON text: " + text.error().message);
    return text.value();
}

// The binary form of an XML property list, written by libplist.
inline std::string binary_twin(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr) throw std::runtime_error("libplist could not read the XML twin");
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

}  // namespace vorlo::itunes::test

#pragma once
// The audio files a DJ keeps in every program at once: the same file in Serato's, djay's,
// rekordbox's and the Music library, in their playlists and crates and in their play histories,
// each program storing its path in its own form. Most lie in the home folder under
// Music/Shared/<artist>/<album>/; every fifth lies on another drive, <volumes>/SHARED/Music/…;
// many have accented letters in their folder and file names. The generators of each program take
// this list (gen_collection.h gives it to all of them) and write each file in their own form; the
// ids a reader makes from any of those forms must all be the id of the file's path below.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace vorlo::shared_gen {

struct SharedFile {
    // The file's absolute path in NFC: what its id is made of, in every program.
    std::string path;
    // The root of the drive it lies on ("" for the home folder's drive, whose root is "/").
    std::string drive;
    std::string title;
    std::string artist;
    // Programs that keep a name as the file system handed it to them (Serato's session files,
    // djay's bookmarks) hold this one decomposed, as a file made on an HFS+ disk is named.
    bool named_decomposed = false;

    bool on_drive() const { return !drive.empty(); }
    // The path relative to its drive's root, without a leading "/": how Serato stores it in the
    // drive's library (pfil, ptrk, portable_id).
    std::string relative() const {
        const std::size_t cut = on_drive() ? drive.size() : 0;
        std::string rest = path.substr(cut);
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        return rest;
    }
    // The path in NFD (decomposed), as the Music application stores names.
    std::string decomposed() const { return to_nfd(path); }
    // The path as a program that keeps the file system's name holds it.
    std::string as_named() const { return named_decomposed ? decomposed() : path; }
    // The file name (last component), NFC.
    std::string file_name() const { return path.substr(path.rfind('/') + 1); }
};

struct SharedFiles {
    // The drive's root: <volumes>/SHARED (NFC).
    std::string drive_root;
    std::vector<SharedFile> files;
};

// The name of the drive the list puts one file in five on.
inline constexpr std::string_view kDriveName = "SHARED";

// `count` files: the n-th under <home>/Music/Shared, or for every fifth (n % 5 == 4) under
// <volumes>/SHARED/Music; artists, albums and titles taken in turn from tables where most names
// have accented letters (é, ü, ç, ñ, ë). `home` and `volumes` are made absolute.
inline SharedFiles shared_files(const std::filesystem::path& home,
                                const std::filesystem::path& volumes, std::size_t count) {
    static constexpr std::string_view kArtists[] = {
        "Amélie Lenoir", "Björn Müller", "François & les Garçons", "Peña Núñez",
        "Zoë Brontë",    "Night Drive",  "Chloé Bénard",
    };
    static constexpr std::string_view kAlbums[] = {
        "Été 2019", "Nächte", "Garçon Sauvage", "Año Nuevo", "Plain Album",
    };
    static constexpr std::string_view kTitles[] = {
        "Café de Flore", "Über den Wolken", "Leçon d'été",  "Mañana",     "Noël à Paris",
        "Straight Line", "Señorita",        "Crème Brûlée", "Düsseldorf", "Ça ira",
    };
    const auto pick = [](const auto& table, std::size_t n) {
        return std::string(table[n % std::size(table)]);
    };
    SharedFiles out;
    const std::string home_root =
        to_nfc(std::filesystem::absolute(home).lexically_normal().string());
    out.drive_root = to_nfc(
        (std::filesystem::absolute(volumes).lexically_normal() / std::string(kDriveName)).string());
    out.files.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        SharedFile f;
        f.artist = pick(kArtists, n);
        f.title = pick(kTitles, n / 3) + " " + std::to_string(n);
        const std::string album = pick(kAlbums, n / 7);
        std::string number = std::to_string(n);
        number.insert(0, number.size() < 4 ? 4 - number.size() : 0, '0');
        const std::string rest =
            "/Music/" + f.artist + "/" + album + "/" + number + " " + f.title + ".mp3";
        if (n % 5 == 4) {
            f.drive = out.drive_root;
            f.path = to_nfc(f.drive + rest);
        } else {
            f.path = to_nfc(home_root + "/Music/Shared" + rest.substr(6));
        }
        // Decomposed in one file in three whose name has letters that decompose.
        f.named_decomposed = n % 3 == 1 && f.decomposed() != f.path;
        out.files.push_back(std::move(f));
    }
    return out;
}

}  // namespace vorlo::shared_gen

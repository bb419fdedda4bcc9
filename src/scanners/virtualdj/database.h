#pragma once
// VirtualDJ's database.xml: one in the home folder, one at the root of each drive VirtualDJ has
// seen music on (in the drive's VirtualDJ folder).
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <VirtualDJ_Database Version="2026">          8.1 to 8.5, then 2023 onwards
//    <Song FilePath="E:/Music/x.mp3" FileSize="1441453">
//     <Tags Author="…" Title="…" Album="…" Genre="…" Year="…" Label="…" Stars="4" Key="…"
//           Bpm="0.468764" />                    Bpm in seconds per beat
//     <Infos SongLength="60.0" Bitrate="192" PlayCount="3" FirstSeen="…" />
//     <Scan Version="801" Bpm="0.468764" Key="Am" … />
//     <Poi Pos="9.549819" Num="1" Type="cue" />  hot cue; Pos absent means 0
//     <Poi Name="Cue 1" Pos="15.9" Num="1" />    hot cue of the 2018 files (no Type)
//     <Poi Type="loop" … />, Type="beatgrid", "automix", "remix": not cues
//     <Comment>…</Comment>, <CustomMix>, <Link>: passed over
//    </Song>
//   </VirtualDJ_Database>
//
// FilePath is absolute in the home database, begins with a drive letter VirtualDJ gave the drive
// in a drive's database ("E:/…" or "E:\…"), and is "netsearch://…" for a streamed song.
//
// VirtualDJ rewrites the file in place while it runs, so a reader meets files padded with spaces,
// line ends and NUL bytes after the root element, and files cut anywhere. Every Song that is
// complete is given; a damaged one is left out and reading goes on at the next Song; the first
// damage is told with its line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/track_record.h"

namespace vorlo::virtualdj {

// One Song: its FilePath as stored (entities replaced) and its fields as a track record (id and
// filename left to the scanner).
struct Song {
    std::string file_path;
    TrackRecord record;
    std::size_t offset = 0;  // where it began in the file
};

struct DatabaseReading {
    std::int64_t songs = 0;  // the Songs given
    std::int64_t lost = 0;   // Songs begun and left out as damaged or cut
    // The first damage met ("coupé dans un Song, ligne 812"); empty for a whole file.
    std::string damage;
    // Why nothing could be read: not a VirtualDJ database, or damage before any Song. Set only
    // when no Song was given.
    std::string unreadable;
};

// Reads the bytes of a database.xml, handing each complete Song to `on_song` in file order.
DatabaseReading read_database(std::string_view bytes, const std::function<void(Song&&)>& on_song);

}  // namespace vorlo::virtualdj

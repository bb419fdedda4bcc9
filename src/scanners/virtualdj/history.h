#pragma once
// VirtualDJ's play history: one .m3u file per session under History/ (YYYY-MM-DD.m3u, older
// years moved to History/YYYY/MM/), two lines per play:
//
//   #EXTVDJ:<time>23:58</time><lastplaytime>1700000000</lastplaytime><filesize>…</filesize>
//           <artist>…</artist><title>…</title>
//   /Users/dj/Music/x.mp3                (or netsearch://…, or a drive-letter path)
//
// The pairs <name>…</name> are not XML: a bare "&" is data, "&amp;" is five characters of a
// file name, leading spaces count; the text between the two tags is taken as it is. Each tag is
// there only when known (an untagged file gives time, lastplaytime and filesize). Lines end in
// CRLF or LF; there is no #EXTM3U line and no byte-order mark, but a list saved by hand may have
// both. `lastplaytime` is Unix seconds (UTC); `time` is local and not read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::virtualdj {

struct HistoryPlay {
    std::string path;  // the path line as it stands
    std::optional<std::string> title, artist;
    std::optional<std::int64_t> played_at;  // lastplaytime
};

// The plays of a history file, in file order. A path line without an #EXTVDJ line before it is a
// play without tags; an #EXTVDJ line not followed by a path is dropped. Texts that are not UTF-8
// are made so (U+FFFD); an empty tag counts as absent.
std::vector<HistoryPlay> read_history(std::string_view bytes);

// The value of the pseudo-tag `name` in an #EXTVDJ line (the text between "<name>" and the
// "</name>" after it); nothing when either is missing.
std::optional<std::string_view> history_tag(std::string_view line, std::string_view name);

// The path lines of an .m3u list (older VirtualDJ's Playlists/*.m3u), in order: every line that is
// not empty and does not begin with "#", without its line end; a byte-order mark is passed over.
std::vector<std::string> read_m3u_paths(std::string_view bytes);

}  // namespace vorlo::virtualdj

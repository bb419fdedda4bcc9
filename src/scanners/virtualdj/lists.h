#pragma once
// VirtualDJ's lists.
//
// A .vdjfolder file is a virtual folder (a list the DJ made) or a filter folder (a rule, no
// members):
//
//   <VirtualFolder noDuplicates="no">
//   	<song path="/Volumes/MUSIC/x.mp3" size="…" songlength="…" bpm="127.996" key="A" artist="…"
//   	      title="…" idx="0" />
//   </VirtualFolder>
//
//   <FilterFolder filter="…" scope="database" />
//
// Only `path` is required (absolute; a drive's files by their /Volumes/<Name>/ path); `idx` is the
// member's place from 0. VirtualDJ 2024 onwards keeps them under MyLists/ (sub-folders are
// folders, MyLists/order gives their order); earlier versions keep .m3u lists in Playlists/
// (history.h reads them) and .vdjfolder files in Playlists/ and Folders/, filters in
// Folders/Filters/.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::virtualdj {

struct FolderList {
    bool filter = false;             // a filter folder: a rule, no members
    std::vector<std::string> paths;  // the members' paths, in idx order when every one has one
};

// The list in the bytes of a .vdjfolder file; nothing, with `why` set, when they are not one
// (another root element, or damage before the root element's end; a list cut after some members
// gives those members).
std::optional<FolderList> read_vdjfolder(std::string_view bytes, std::string* why = nullptr);

// The names of MyLists/order, one a line, in order (blank lines and line ends dropped).
std::vector<std::string> read_order(std::string_view bytes);

}  // namespace vorlo::virtualdj

#include "scanners/virtualdj/lists.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "scanners/virtualdj/history.h"
#include "scanners/virtualdj/markup.h"

namespace vorlo::virtualdj {

std::optional<FolderList> read_vdjfolder(std::string_view bytes, std::string* why) {
    const auto refuse = [&](std::string reason) -> std::optional<FolderList> {
        if (why != nullptr) *why = std::move(reason);
        return std::nullopt;
    };
    MarkupReader r(bytes);
    if (r.next() != MarkupReader::Event::StartTag) {
        return refuse(r.problem().empty() ? std::string("aucun élément") : r.problem());
    }
    FolderList list;
    if (r.name() == "FilterFolder") {
        list.filter = true;
        return list;
    }
    if (r.name() != "VirtualFolder") {
        return refuse("pas une liste VirtualDJ (élément racine « " + markup_text(r.name()) + " »)");
    }
    if (r.self_closing()) return list;

    struct Member {
        std::string path;
        std::optional<std::int64_t> idx;
    };
    std::vector<Member> members;
    int depth = 0;
    bool ended = false;
    while (!ended) {
        const auto event = r.next();
        if (event == MarkupReader::Event::StartTag) {
            if (depth == 0 && r.name() == "song") {
                if (const std::string_view* path = r.attribute("path"); path && !path->empty()) {
                    Member m{markup_text(*path), std::nullopt};
                    if (const std::string_view* idx = r.attribute("idx")) {
                        if (auto v = parse_integer_text(*idx, SpaceRule::WhiteSpace);
                            v && v->is_integer()) {
                            m.idx = v->as_integer();
                        }
                    }
                    members.push_back(std::move(m));
                }
            }
            if (!r.self_closing()) ++depth;
        } else if (event == MarkupReader::Event::EndTag) {
            if (depth == 0) ended = true;
            --depth;
        } else {
            ended = true;  // cut or damaged: the members read so far
        }
    }
    if (std::all_of(members.begin(), members.end(),
                    [](const Member& m) { return m.idx.has_value(); })) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return *a.idx < *b.idx; });
    }
    list.paths.reserve(members.size());
    for (Member& m : members)
        list.paths.push_back(std::move(m.path));
    return list;
}

std::vector<std::string> read_order(std::string_view bytes) {
    std::vector<std::string> names;
    for (std::string& line : read_m3u_paths(bytes)) {
        const std::string_view name = trim_white_space(line);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

}  // namespace vorlo::virtualdj

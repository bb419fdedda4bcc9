#include "scanners/serato/crates.h"

#include "core/paths.h"
#include "core/track_id.h"
#include "scanners/serato/chunk_file.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/discovery.h"
#include "scanners/serato/drives.h"

namespace vorlo::serato {

std::vector<std::string> parse_crate_bytes(std::string_view bytes, std::string_view root) {
    std::vector<std::string> ids;
    // Crate files are read with the stricter bound, at both levels.
    const auto add_location = [&ids, root](ChunkTag tag, std::string_view location) {
        if (tag != chunk_tag("ptrk")) return;
        const std::string text = utf16_text(location);
        ids.push_back(hash_path(text.empty() ? text : track_path(root, text)));
    };
    const auto read_member = [&add_location](ChunkTag tag, std::string_view body) {
        if (tag == chunk_tag("otrk"))
            for_each_chunk(body, add_location, ChunkBound::MoreThanHeader);
    };
    for_each_chunk(bytes, read_member, ChunkBound::MoreThanHeader);
    return ids;
}

std::string crate_name(const std::vector<std::string>& components, std::string_view ending) {
    std::string name;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string_view c = components[i];
        if (i + 1 == components.size() && c.size() > ending.size() &&
            c.substr(c.size() - ending.size()) == ending) {
            c.remove_suffix(ending.size());
        }
        if (i > 0) name += " / ";
        name += c;
    }
    return name;
}

std::vector<Crate> parse_crates(const std::filesystem::path& serato_folder,
                                const ScanContext& context, std::string_view root) {
    struct Pass {
        const char* folder;
        std::string_view ending;
        const char* type;
    };
    static constexpr Pass kPasses[] = {{"Subcrates", ".crate", "crate"},
                                       {"SmartCrates", ".scrate", "smart"}};
    std::vector<Crate> crates;
    for (const Pass& pass : kPasses) {
        for (const FoundFile& file : find_by_ending(serato_folder / pass.folder, pass.ending)) {
            std::string why_not;
            const std::optional<std::string> bytes = read_found_file(
                file.path, input_limits::kSeratoCrate, &chunk_file_head_problem, &why_not);
            if (!bytes) {
                context.unreadable_file("serato", file.path, why_not);
                continue;
            }
            Crate& crate = crates.emplace_back();
            crate.name = crate_name(file.components, pass.ending);
            crate.type = pass.type;
            for (std::string& id : parse_crate_bytes(*bytes, root))
                crate.track_ids.emplace_back(std::move(id));
        }
    }
    return crates;
}

}  // namespace vorlo::serato

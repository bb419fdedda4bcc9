#include "core/scan_context.h"

#include <cstdlib>
#include <utility>

#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"

namespace vorlo {

ScanContext ScanContext::for_this_user(bool anonymize, ProgressCallback progress,
                                       RunReport* report) {
    ScanContext c;
    c.home = home_dir();
    const char* volumes = std::getenv("VORLO_VOLUMES_DIR");
    c.volumes = volumes != nullptr && *volumes != '\0'
                    ? std::filesystem::path(volumes)
                    : std::filesystem::path(platform::volumes_folder());
    c.applications.assign(locations::kApplicationFolders.begin(),
                          locations::kApplicationFolders.end());
    c.anonymize = anonymize;
    c.progress = std::move(progress);
    c.report = report;
    return c;
}

std::string ScanContext::shown_path(std::string_view path) const {
    if (!anonymize) return std::string(path);
    return std::string(text_after_last_slash(path, kAnyPathSeparator));
}

void ScanContext::unreadable_file(std::string_view source, const std::filesystem::path& file,
                                  std::string_view why) const {
    if (report == nullptr) return;
    const std::string whole = file.string();
    const std::string shown = shown_path(whole);
    std::string example;
    if (const std::size_t at = why.find(whole); at != std::string_view::npos && !whole.empty()) {
        // The description names the file: the name stands where the path stood.
        example.append(why.substr(0, at)).append(shown).append(why.substr(at + whole.size()));
    } else {
        example.append(shown).append(": ").append(why);
    }
    report->skipped(source, "files that could not be read", shown_text(example));
}

std::string_view ScanContext::name_separators() const {
    return anonymize ? kAnyPathSeparator : kSlash;
}

std::string ScanContext::shown_text(std::string_view text) const {
    std::string h = home.string();
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    if (!anonymize || h.size() <= 1) return std::string(text);
    // A name goes on with letters, digits and these: "/home/bob" is not the start of "/home/bobby".
    const auto continues_name = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
    };
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(h, from);
        if (at == std::string_view::npos) break;
        const std::size_t end = at + h.size();
        if (end < text.size() && continues_name(text[end])) {
            out.append(text.substr(from, end - from));
        } else {
            out.append(text.substr(from, at - from)).append("~");
        }
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace vorlo

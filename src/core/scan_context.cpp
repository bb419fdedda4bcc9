#include "core/scan_context.h"

#include <cstdlib>
#include <utility>

#include "core/paths.h"
#include "core/text.h"

namespace vorlo {

ScanContext ScanContext::for_this_user(bool anonymize, ProgressCallback progress,
                                       RunReport* report) {
    ScanContext c;
    c.home = home_dir();
    const char* volumes = std::getenv("VORLO_VOLUMES_DIR");
    c.volumes = volumes != nullptr && *volumes != '\0' ? std::filesystem::path(volumes)
                                                       : std::filesystem::path("/Volumes");
    c.anonymize = anonymize;
    c.progress = std::move(progress);
    c.report = report;
    return c;
}

std::string ScanContext::shown_path(std::string_view path) const {
    if (!anonymize) return std::string(path);
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace vorlo

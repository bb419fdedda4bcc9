#pragma once

#include <string_view>

namespace vorlo {

// The program's version; also the bundle's "version", the upload's X-Vorlo-Version header and
// the macOS app's version: the top CMakeLists.txt reads it from this line (keep its form,
// VERSION = "major.minor.patch";) for the project's version and the Info.plist.
inline constexpr std::string_view VERSION = "0.1.0";

}  // namespace vorlo

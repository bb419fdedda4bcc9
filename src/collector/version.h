#pragma once

#include <string_view>

namespace vorlo {

// The program's version; also the bundle's "version" and the upload's X-Vorlo-Version header.
inline constexpr std::string_view VERSION = "0.1.0";

}  // namespace vorlo

#pragma once

#include <string>
#include <string_view>

namespace vorlo {

// The track identifier: the first 16 lowercase hex digits of the SHA-256 digest of the path
// text's UTF-8 bytes. No normalisation of any kind, so equal strings give equal identifiers
// whatever source they come from.
std::string hash_path(std::string_view path);

}  // namespace vorlo

#pragma once
// What an XML document must begin with, looked at before the file is read whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo {

// The reason a file whose first bytes are `head` (of `size` bytes in all) cannot be an XML
// document, in the user's words; nothing when it may be one. After an optional byte-order mark
// (UTF-8, UTF-16 or UTF-32) and white space, the first character must be "<". The zero bytes of
// UTF-16 and UTF-32 text are passed over where the encoding has them.
std::optional<std::string> xml_head_problem(std::string_view head, std::uint64_t size);

}  // namespace vorlo

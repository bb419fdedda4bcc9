#include "core/xml_head.h"

namespace vorlo {

std::optional<std::string> xml_head_problem(std::string_view head, std::uint64_t size) {
    if (size == 0) return "fichier vide";
    std::string_view rest = head;
    // UTF-16 and UTF-32 text, with or without a byte-order mark, has zero bytes among its first
    // four; UTF-8 XML has none.
    const bool wide = rest.substr(0, 4).find('\0') != std::string_view::npos ||
                      rest.starts_with("\xFE\xFF") || rest.starts_with("\xFF\xFE");
    if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    } else if (rest.starts_with("\xFE\xFF") || rest.starts_with("\xFF\xFE")) {
        rest.remove_prefix(2);
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || (wide && c == '\0')) continue;
        if (c == '<') return std::nullopt;
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(c);
        return std::string("ne commence pas par « < » comme un document XML (octet ") +
               kHex[b >> 4] + kHex[b & 15] + " à la position " +
               std::to_string(i + (head.size() - rest.size())) + ")";
    }
    return "ne commence pas par « < » comme un document XML (rien que des blancs ou des octets "
           "nuls au début)";
}

}  // namespace vorlo

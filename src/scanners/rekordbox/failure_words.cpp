/*
 * Turns the English failure texts raised while opening or querying the library into one French
 * line for the user. Matching works by prefix: the known opening is cut off and what follows is
 * either reworded or passed on. Those prefixes must stay word for word those thrown in
 * library_database.cpp, since a text that matches none of them is returned untranslated, less its
 * path. The helpers return views into their argument, so results are copied into strings before
 * leaving.
 */
#include "scanners/rekordbox/failure_words.h"

#include <array>
#include <utility>

namespace vorlo::rekordbox {
namespace {

// "...: '/path/to/file'" without its path: the line already says which file.
std::string_view without_path(std::string_view text) {
    // The search runs from the end, so a ": '" earlier in the reason is kept: "open failed:
    // '/m/master.db'" gives "open failed".
    const std::size_t at = text.rfind(": '");
    if (at == std::string_view::npos || !text.ends_with("'")) return text;
    return text.substr(0, at);
}

// The page number after "page " in `text`, or "".
std::string_view page_number(std::string_view text) {
    const std::size_t at = text.find("page ");
    if (at == std::string_view::npos) return {};
    // 5 is the length of "page ". "page 12 fails" gives "12", and "page size" gives "".
    const std::size_t start = at + 5;
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(start, end - start);
}

// The reason alone from a file refused for what it holds, "illisible comme « base master.db de
// rekordbox » : <reason>": the line already says which file and that it is unreadable.
std::string_view reason_only(std::string_view text) {
    text = without_path(text);
    constexpr std::string_view lead = "illisible comme « ";
    if (!text.starts_with(lead)) return text;
    const std::size_t close = text.find(" » : ", lead.size());
    if (close == std::string_view::npos) return text;
    // The closing mark is measured with size() because » takes more than one byte in UTF-8.
    return text.substr(close + std::string_view(" » : ").size());
}

// Cuts the prefix only on a match, so a failed test leaves `text` whole for the next one in the
// chain.
bool starts(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::string database_failure_in_words(std::string_view what) {
    std::string_view rest = what;
    if (starts(rest, "cannot read the library database: ")) return std::string(reason_only(rest));
    if (starts(rest, "cannot read the library's WAL: ")) {
        return "journal master.db-wal illisible : " + std::string(reason_only(rest));
    }
    if (starts(rest, "cannot look for the library's WAL: ")) {
        return "journal master.db-wal inaccessible : " + std::string(rest);
    }
    if (starts(rest, "cannot open the library database: ")) {
        const std::string page(page_number(rest));
        if (rest.find("fails its authentication check") != std::string_view::npos) {
            // Log frames and main file pages share the same authentication wording; only the start
            // of the text tells them apart.
            if (rest.starts_with("WAL frame")) {
                return "le journal master.db-wal (page " + page +
                       ") ne passe pas le contrôle d'authenticité";
            }
            return "la page " + page + " ne passe pas le contrôle d'authenticité";
        }
        if (rest.find("cannot be decrypted") != std::string_view::npos) {
            return "la page " + page + " ne se déchiffre pas";
        }
        if (rest == "WAL commit names more pages than exist") {
            return "le journal master.db-wal annonce plus de pages qu'il n'en contient";
        }
        if (rest == "decrypted header does not describe this page layout") {
            return "l'en-tête déchiffré ne décrit pas des pages de rekordbox";
        }
        // An unknown reason stays in its own words, without the prefix.
        return std::string(rest);
    }
    if (starts(rest, "the decrypted database cannot be read: ") || starts(rest, "query failed: ")) {
        return "la base déchiffrée est illisible pour SQLite (" + std::string(rest) + ")";
    }
    return std::string(without_path(what));
}

std::string unreadable_library_words(std::string_view database_failure,
                                     std::string_view export_error) {
    // The database's failure comes first and the export is told as the missing fallback; without a
    // database failure the export's reason stands alone.
    std::string out;
    if (!database_failure.empty()) {
        out = "base illisible (" + database_failure_in_words(database_failure) + ")";
        out += export_error.empty()
                   ? " et aucun export XML"
                   : " et export XML illisible (" + std::string(reason_only(export_error)) + ")";
    } else {
        out = "export XML illisible (" + std::string(reason_only(export_error)) + ")";
    }
    return out;
}

}  // namespace vorlo::rekordbox

#pragma once
// The reason the rekordbox library could not be read, in the user's words: the line the run adds
// to its "no collection" message for a library that is there but unreadable.

#include <string>
#include <string_view>

namespace vorlo::rekordbox {

// The database road's failure (the description LibraryDatabase throws, in the report's words) as
// the user reads it: "la page 12 ne passe pas le contrôle d'authenticité". A failure of another
// shape is given as it is, without the path that file errors end with.
std::string database_failure_in_words(std::string_view what);

// The line for a library whose database failed with `database_failure` (empty when there is no
// database) and whose XML export is missing (`export_error` empty) or unreadable: "base illisible
// (la page 12 ne passe pas le contrôle d'authenticité) et aucun export XML".
std::string unreadable_library_words(std::string_view database_failure,
                                     std::string_view export_error);

}  // namespace vorlo::rekordbox

// vorlo-scan: the collection run without the window. It runs the same scanners as the window and
// either prints the JSON text that would be sent (nothing leaves the machine) or, with --upload,
// posts the archive as the window does and prints the window's success summary. After the run it
// prints on standard error what the readers skipped and why (the run report), one short block per
// source; --quiet leaves out the report and the progress lines.
//
// Exit status: 0 on success, 1 when the run ends with an error (its message on stderr), 2 on a
// usage error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collector/archive.h"
#include "collector/collection_run.h"
#include "core/identity.h"
#include "collector/programs.h"
#include "core/run_report.h"
#include "core/scan_context.h"
#include "core/text.h"

namespace {

// The help text; "{keys}" stands for the programs table's keys.
constexpr std::string_view kUsageTemplate =
    "usage: vorlo-scan [--source KEY]... [--anonymous] [--dj-name NAME] [--upload] [--zip FILE]\n"
    "                  [--quiet]\n"
    "\n"
    "Scanne les bibliothèques DJ comme la fenêtre de Vorlo Collector.\n"
    "\n"
    "  --source KEY    source à scanner : {keys} (répétable) ;\n"
    "                  par défaut, les logiciels détectés sur cette machine\n"
    "  --anonymous     rester anonyme (le nom DJ est alors ignoré)\n"
    "  --dj-name NAME  nom DJ\n"
    "  --upload        envoyer l'archive au serveur et afficher le résumé ;\n"
    "                  sans cette option rien ne quitte la machine et le texte JSON\n"
    "                  qui serait envoyé est écrit sur la sortie standard\n"
    "  --zip FILE      écrire aussi l'archive dans FILE\n"
    "  --quiet         ne pas afficher la progression ni, après le scan, ce que les\n"
    "                  lecteurs ont laissé de côté (sur la sortie d'erreur)\n"
    "  --help          afficher cette aide\n";

std::string usage_text() {
    std::string text(kUsageTemplate);
    const std::string_view mark = "{keys}";
    text.replace(text.find(mark), mark.size(), vorlo::keys_in_words());
    return text;
}

struct Options {
    std::vector<std::string> sources;
    bool sources_given = false;
    bool anonymous = false;
    std::string dj_name;
    bool upload = false;
    bool quiet = false;
    std::optional<std::string> zip_path;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlo-scan: %s\n", message.c_str());
    std::fputs(usage_text().c_str(), stderr);
    return 2;
}

bool known_key(std::string_view key) {
    return vorlo::find_program(key) != nullptr;
}

// Parses argv; returns an exit status when the command ends here (help, usage error).
std::optional<int> parse(int argc, char** argv, Options& options) {
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        const bool takes_value = arg == "--source" || arg == "--dj-name" || arg == "--zip";
        if (!takes_value && inline_value) return usage_error("option " + arg + " sans valeur");
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        } else if (arg == "--anonymous") {
            options.anonymous = true;
        } else if (arg == "--upload") {
            options.upload = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (takes_value) {
            const std::optional<std::string> v = value();
            if (!v) return usage_error("l'option " + arg + " attend une valeur");
            if (arg == "--source") {
                if (!known_key(*v)) return usage_error("source inconnue : " + *v);
                given.push_back(*v);
                options.sources_given = true;
            } else if (arg == "--dj-name") {
                // The name is sent as text: bytes that are not UTF-8 are the caller's mistake.
                if (const auto bad = vorlo::find_invalid_utf8(*v)) {
                    return usage_error("--dj-name n'est pas un texte UTF-8 valide (octet " +
                                       std::to_string(*bad) + ")");
                }
                options.dj_name = *v;
            } else {
                if (v->empty()) return usage_error("--zip attend un nom de fichier");
                options.zip_path = *v;
            }
        } else {
            return usage_error("argument inconnu : " + arg);
        }
    }
    // The window's order, whatever order the keys were given in; each key once.
    for (const vorlo::Program& program : vorlo::programs()) {
        if (std::find(given.begin(), given.end(), program.key) != given.end()) {
            options.sources.emplace_back(program.key);
        }
    }
    return std::nullopt;
}

// Progress on stderr: a live bar on a terminal, otherwise one line per label change.
class ProgressPrinter {
  public:
    ProgressPrinter() : live_(isatty(STDERR_FILENO) == 1) {}

    void show(const std::string& label, int percent) {
        if (live_) {
            const int p = std::clamp(percent, 0, 100);
            std::string bar(static_cast<std::size_t>(p / 5), '#');
            bar.resize(20, '.');
            std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", label.c_str(), bar.c_str(), p);
            shown_ = true;
        } else if (label != last_label_) {
            std::fprintf(stderr, "%s\n", label.c_str());
        }
        last_label_ = label;
        std::fflush(stderr);
    }

    // Clears the live bar before the final message.
    void end() {
        if (live_ && shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    bool live_;
    bool shown_ = false;
    std::string last_label_;
};

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
        throw std::runtime_error("Impossible d'écrire l'archive dans « " + path +
                                 " » : " + std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const std::optional<int> status = parse(argc, argv, options)) return *status;

    vorlo::RunReport report;
    const vorlo::ScanContext places =
        vorlo::ScanContext::for_this_user(options.anonymous, {}, options.quiet ? nullptr : &report);
    if (!options.sources_given) options.sources = vorlo::detect_sources(places.home);
    // As in the window: the anonymous choice clears the DJ name.
    if (options.anonymous) options.dj_name.clear();

    std::string error_message;
    bool failed = false;
    std::string zip;
    ProgressPrinter printer;

    try {
        const std::string anon_id = vorlo::anon_id_from(vorlo::random_uuid4());
        const std::string collection =
            vorlo::collection_name(options.anonymous, options.dj_name, anon_id);

        vorlo::RunEnvironment environment(places);
        environment.upload = [&](const std::string& zip_bytes, const std::string& submission_id) {
            if (options.zip_path) write_file(*options.zip_path, zip_bytes);
            if (options.upload) {
                vorlo::upload(zip_bytes, submission_id);
            } else {
                zip = zip_bytes;  // nothing leaves the machine
            }
        };

        vorlo::RunCallbacks callbacks;
        callbacks.on_progress = [&](const std::string& label, int percent) {
            if (!options.quiet) printer.show(label, percent);
        };
        callbacks.on_done = [&](const vorlo::JsonValue& bundle,
                                const std::vector<std::string>& sources_found) {
            printer.end();
            std::string out;
            if (options.upload) {
                out = vorlo::success_summary(bundle, sources_found) + "\n";
            } else {
                out = vorlo::read_bundle_entry(zip);  // the very bytes of the archive's entry
            }
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
                std::fflush(stdout) != 0) {
                throw std::runtime_error("Écriture sur la sortie standard impossible : " +
                                         std::string(std::strerror(errno)));
            }
        };
        callbacks.on_error = [&](const std::string& message) {
            failed = true;
            error_message = message;
        };

        vorlo::run_scan(options.anonymous, options.dj_name, collection, options.sources, callbacks,
                        environment);
    } catch (const std::exception& e) {
        failed = true;
        error_message = e.what();
    }

    printer.end();
    // What the readers skipped, whether the run ended well or not.
    if (const std::string told = report.text(); !told.empty()) std::fputs(told.c_str(), stderr);
    if (failed) {
        std::fprintf(stderr, "%s\n", error_message.c_str());
        return 1;
    }
    return 0;
}

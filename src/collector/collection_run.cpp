#include "collector/collection_run.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "collector/bundle.h"
#include "collector/bundle_archiver.h"
#include "collector/programs.h"
#include "core/numbers.h"
#include "core/source_result.h"
#include "core/text.h"
#include "scanners/itunes/itunes.h"

namespace vorlo {

namespace {

constexpr std::string_view kEllipsis = "…";

std::string without_ellipsis(const std::string& label) {
    std::string_view l = label;
    if (l.ends_with(kEllipsis)) l.remove_suffix(kEllipsis.size());
    return std::string(l);
}

const Source* find_source(const std::vector<Source>& sources, const std::string& key) {
    for (const Source& s : sources) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

std::int64_t count_of(const JsonValue* result, std::string_view key) {
    if (!result || !result->is_object()) return 0;
    const JsonValue* v = result->find(key);
    return v && v->is_integer() ? v->as_integer() : 0;
}

// The name of a source's program in the messages.
std::string_view program_name(std::string_view key) {
    const Program* row = find_program(key);
    return row != nullptr ? row->name : key;
}

}  // namespace

std::string no_collection_message(const JsonValue& results, const RunReport& report) {
    std::string lines;
    bool refused = false;
    for (const JsonMember& m : results.as_object()) {
        const std::string reason = report.unreadable_library_reason(m.key);
        if (!reason.empty()) {
            lines.append("\n").append(program_name(m.key)).append(" : ").append(reason);
            lines.append(".");
            refused = refused || is_access_refused_message(reason);
        }
    }
    // A program whose place the system refused may well be installed: the message does not ask
    // for it to be, it says where access is granted.
    std::string message(refused ? NO_COLLECTION_MESSAGE.substr(0, NO_COLLECTION_MESSAGE.find('\n'))
                                : NO_COLLECTION_MESSAGE);
    return message + lines;
}

const std::vector<Source>& scan_map() {
    static const std::vector<Source> table = [] {
        std::vector<Source> rows;
        for (const Program& p : programs())
            rows.push_back({std::string(p.key), std::string(p.scan_label), p.scan});
        return rows;
    }();
    return table;
}

ProgressCallback prog(const std::string& label,
                      const std::function<void(const std::string&, int)>& on_progress) {
    return [label, on_progress](std::int64_t done, std::int64_t total) {
        if (total == 0 || !on_progress) return;
        const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
        if (!(percent > -2147483649.0 && percent < 2147483648.0)) return;  // outside the contract
        on_progress(label, static_cast<int>(percent));                     // truncates toward zero
    };
}

void run_scan(bool anonymize, const std::string& dj_name, const std::string& collection_name,
              const std::vector<std::string>& selected_sources, const RunCallbacks& callbacks,
              const RunEnvironment& environment) {
    const auto fail = [&callbacks](std::string_view message) noexcept {
        try {
            if (callbacks.on_error) callbacks.on_error(decode_utf8_lossy(message));
        } catch (...) {  // nothing left to report to
        }
    };
    const auto progress = [&callbacks](const std::string& label, int percent) {
        if (callbacks.on_progress) callbacks.on_progress(label, percent);
    };
    // The readers tell the run's report, or this one when nobody asked for it: the message of a
    // run that finds nothing gives the reasons of the libraries that could not be read.
    RunReport own_report;
    RunReport* const report = environment.report != nullptr ? environment.report : &own_report;
    try {
        // The iTunes scanner's look for the Music library package is made once per process, when
        // the first run starts; later runs keep that answer. A Music folder it may not look at
        // (refused access) keeps no answer: the iTunes scan, when it is read, tells why.
        try {
            (void)itunes::music_library(environment.home);
        } catch (const ScanFailure&) {
        }
        // Each result's text is written as soon as its scanner returns and deflated on a second
        // thread while the next scanner runs; the run keeps only the result's counts and flags.
        BundleArchiver archiver;
        JsonValue results = JsonValue::object();
        std::vector<std::string> found;
        for (const std::string& key : selected_sources) {
            if (results.contains(key)) continue;  // each source runs once
            const Source* row = find_source(environment.sources, key);
            if (!row) throw std::runtime_error("Source inconnue : « " + key + " »");
            progress(row->label, 0);
            ScanContext context;
            context.home = environment.home;
            context.volumes = environment.volumes;
            context.applications = environment.applications;
            context.anonymize = anonymize;
            context.progress = prog(without_ellipsis(row->label), callbacks.on_progress);
            context.report = report;
            ScanResult result = row->scan(context);
            if (source_found(key, result)) found.push_back(key);
            results.set(key, result_without_records(result));
            archiver.add(key, std::move(result));  // its records go as their text is written
        }

        // The bundle's warnings: the error of a result that asks for an export, and of a result
        // whose library place the system refused (the user can grant access and scan again).
        std::vector<std::string> warnings;
        for (const JsonMember& m : results.as_object()) {
            const JsonValue* error = m.value.is_object() ? m.value.find("error") : nullptr;
            if (!error || !error->is_text()) continue;
            const JsonValue* needs_export = m.value.find("needs_export");
            const bool export_needed =
                needs_export && needs_export->is_bool() && needs_export->as_bool();
            if (export_needed || is_access_refused_message(error->as_text()))
                warnings.push_back(error->as_text());
        }

        if (found.empty()) {
            fail(no_collection_message(results, *report));
            return;
        }

        progress("Préparation du bundle…", 90);
        const JsonValue bundle = assemble_bundle(
            {anonymize, dj_name, collection_name, found, std::move(warnings), std::move(results)});
        std::string zip = archiver.archive(bundle);

        progress("Envoi…", 95);
        const std::string submission_id = bundle.find("submission_id")->as_text();
        if (!environment.upload) throw std::runtime_error("Aucun moyen d'envoi");
        environment.upload(zip, submission_id);
        std::string().swap(zip);

        if (callbacks.on_done) callbacks.on_done(bundle, found);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("Erreur inattendue");
    }
}

std::string success_summary(const JsonValue& bundle, const std::vector<std::string>& accepted) {
    const JsonValue* data = bundle.find("data");
    std::int64_t tracks = 0, sessions = 0, plays = 0;
    for (const std::string& key : accepted) {
        const JsonValue* result = data && data->is_object() ? data->find(key) : nullptr;
        tracks += count_of(result, "track_count");
        // Plays of the recorded sessions only: a result without sessions (iTunes) counts its
        // library's play counts in total_plays, which are not plays of a mix.
        const std::int64_t result_sessions = count_of(result, "session_count");
        sessions += result_sessions;
        if (result_sessions > 0) plays += count_of(result, "total_plays");
    }

    std::string joined;
    for (const std::string& key : accepted) {
        if (!joined.empty()) joined += ", ";
        joined += key;
    }
    const JsonValue* id = bundle.find("submission_id");
    const std::string id_text = id && id->is_text() ? id->as_text() : std::string();

    std::string out = "✅ Envoyé avec succès !\n\nSources : " + joined +
                      "\nTracks : " + group_thousands(tracks) + "\n";
    if (sessions > 0) {
        out += "Sessions de mix : " + std::to_string(sessions) + " (" + group_thousands(plays) +
               " plays)\n";
    }
    out += "ID : " + id_text.substr(0, 8) + "…\n\nMerci pour ta contribution 🙏";

    const JsonValue* warnings = bundle.find("warnings");
    if (warnings && warnings->is_array() && warnings->size() > 0) {
        out += "\n\n⚠️ ";
        bool first = true;
        for (const JsonValue& w : warnings->as_array()) {
            if (!first) out += "\n\n";
            first = false;
            if (w.is_text()) out += w.as_text();
        }
    }
    return out;
}

}  // namespace vorlo

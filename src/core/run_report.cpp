#include "core/run_report.h"

namespace vorlo {

RunReport::Line* RunReport::find(std::string_view source, std::string_view what) {
    for (Line& l : lines_) {
        if (l.source == source && l.what == what) return &l;
    }
    return nullptr;
}

void RunReport::skipped(std::string_view source, std::string_view what, std::string_view example) {
    Line* line = find(source, what);
    if (line == nullptr) {
        lines_.push_back({std::string(source), std::string(what), 0, {}});
        line = &lines_.back();
    }
    ++line->count;
    if (!example.empty() && line->examples.size() < kExamplesKept) {
        line->examples.emplace_back(example);
    }
}

void RunReport::note(std::string_view source, std::string_view what) {
    if (find(source, what) != nullptr) return;
    lines_.push_back({std::string(source), std::string(what), 0, {}});
}

void RunReport::unreadable_library(std::string_view source, std::string_view reason) {
    note(source, std::string(kUnreadableLibrary) + std::string(reason));
}

std::string RunReport::unreadable_library_reason(std::string_view source) const {
    for (const Line& l : lines_) {
        if (l.source == source && std::string_view(l.what).starts_with(kUnreadableLibrary))
            return l.what.substr(kUnreadableLibrary.size());
    }
    return {};
}

void RunReport::merge(const RunReport& other) {
    for (const Line& theirs : other.lines_) {
        Line* line = find(theirs.source, theirs.what);
        if (line == nullptr) {
            lines_.push_back({theirs.source, theirs.what, 0, {}});
            line = &lines_.back();
        }
        line->count += theirs.count;
        for (const std::string& example : theirs.examples) {
            if (line->examples.size() >= kExamplesKept) break;
            line->examples.push_back(example);
        }
    }
}

std::int64_t RunReport::count(std::string_view source, std::string_view what) const {
    for (const Line& l : lines_) {
        if (l.source == source && l.what == what) return l.count;
    }
    return 0;
}

std::vector<const RunReport::Line*> RunReport::lines_of(std::string_view source) const {
    std::vector<const Line*> out;
    for (const Line& l : lines_) {
        if (l.source == source) out.push_back(&l);
    }
    return out;
}

std::string RunReport::text() const {
    std::vector<std::string_view> sources;
    for (const Line& l : lines_) {
        bool seen = false;
        for (std::string_view s : sources) seen = seen || s == l.source;
        if (!seen) sources.push_back(l.source);
    }
    std::string out;
    for (std::string_view source : sources) {
        for (const Line* l : lines_of(source)) {
            out.append(source).append(": ");
            if (l->count > 0) out.append(std::to_string(l->count)).append(" ");
            out.append(l->what);
            if (!l->examples.empty()) {
                out.append(" (e.g. ");
                for (std::size_t i = 0; i < l->examples.size(); ++i) {
                    if (i > 0) out.append("; ");
                    out.append(l->examples[i]);
                }
                out.append(")");
            }
            out.append("\n");
        }
    }
    return out;
}

}  // namespace vorlo

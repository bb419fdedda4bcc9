// A small collection server for trying the program on one machine (./dev.sh demo):
//   demo_receiver [--port N] [--port-file FILE] [--delay SECONDS]
// Listens on 127.0.0.1 (port N, or a free port when N is 0 or absent), accepts POST /api/submit,
// checks each upload the way a collection server would (headers, the archive and its one
// "bundle.json" entry, the document's keys) and prints a summary of what it received. It answers
// 200 to a sound upload and 4xx with the reason otherwise, and runs until it is ended (SIGTERM,
// SIGINT). --delay holds each answer back (a slow server, to watch a run). Plain HTTP only: it
// is meant for 127.0.0.1, never for a network.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collector/archive.h"
#include "core/json_value.h"
#include "core/numbers.h"
#include "json_reader.h"

namespace {

using vorlo::JsonReader;
using vorlo::JsonValue;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;  // 1 GiB

// ---- checking one upload ------------------------------------------------------------------

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return &v;
        return nullptr;
    }
};

struct Verdict {
    int status = 200;
    std::string reason = "OK";
    std::string detail;  // why it was refused, or the summary of what was received
};

Verdict refuse(int status, std::string reason, std::string detail) {
    return {status, std::move(reason), std::move(detail)};
}

std::int64_t integer_member(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.is_object() ? object.find(key) : nullptr;
    return v != nullptr && v->is_integer() ? v->as_integer() : 0;
}

std::size_t array_size(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.is_object() ? object.find(key) : nullptr;
    return v != nullptr && v->is_array() ? v->size() : 0;
}

std::string text_or(const JsonValue* v, std::string fallback) {
    return v != nullptr && v->is_text() ? v->as_text() : fallback;
}

Verdict check_upload(const Request& request) {
    if (request.target != "/api/submit")
        return refuse(404, "Not Found", "unknown path " + request.target);
    if (request.method != "POST")
        return refuse(405, "Method Not Allowed", "method " + request.method);
    const std::string* type = request.header("content-type");
    if (type == nullptr || *type != "application/zip")
        return refuse(415, "Unsupported Media Type",
                      "Content-Type is " + (type ? *type : std::string("absent")));
    const std::string* id = request.header("x-submission-id");
    const std::string* version = request.header("x-vorlo-version");
    if (id == nullptr || id->empty()) return refuse(400, "Bad Request", "no X-Submission-Id");
    if (version == nullptr || version->empty())
        return refuse(400, "Bad Request", "no X-Vorlo-Version");

    JsonValue bundle;
    try {
        const std::string json = vorlo::read_bundle_entry(request.body);
        bundle = JsonReader(json).document();
    } catch (const std::exception& e) {
        return refuse(400, "Bad Request", e.what());
    }
    if (!bundle.is_object()) return refuse(400, "Bad Request", "bundle.json is not an object");
    for (const char* key : {"version", "submission_id", "submitted_at", "os", "dj_name",
                            "collection_name", "anonymous", "sources", "warnings", "data"}) {
        if (!bundle.contains(key))
            return refuse(400, "Bad Request", std::string("bundle.json has no ") + key);
    }
    if (text_or(bundle.find("submission_id"), "") != *id)
        return refuse(400, "Bad Request", "X-Submission-Id differs from the document's");
    if (text_or(bundle.find("version"), "") != *version)
        return refuse(400, "Bad Request", "X-Vorlo-Version differs from the document's");
    const JsonValue& data = *bundle.find("data");
    const JsonValue& sources = *bundle.find("sources");
    if (!data.is_object() || !sources.is_array())
        return refuse(400, "Bad Request", "sources or data has the wrong kind");

    std::string s;
    s += "  submission " + *id + " (version " + *version + ", " +
         std::to_string(request.body.size()) + " bytes zipped)\n";
    const JsonValue* anonymous = bundle.find("anonymous");
    const bool anon = anonymous->is_bool() && anonymous->as_bool();
    s += "  anonymous: " + std::string(anon ? "yes" : "no") +
         ", DJ name: " + text_or(bundle.find("dj_name"), "(none)") +
         ", collection: " + text_or(bundle.find("collection_name"), "(none)") + "\n";
    for (const JsonValue& key : sources.as_array()) {
        if (!key.is_text()) continue;
        const JsonValue* r = data.find(key.as_text());
        if (r == nullptr) {
            s += "  " + key.as_text() + ": listed in sources but absent from data\n";
            continue;
        }
        s += "  " + key.as_text() + ": " +
             vorlo::group_thousands(integer_member(*r, "track_count")) + " tracks, " +
             std::to_string(array_size(*r, "playlists")) + " playlists";
        if (r->contains("session_count"))
            s += ", " + std::to_string(integer_member(*r, "session_count")) + " sessions (" +
                 vorlo::group_thousands(integer_member(*r, "total_plays")) + " plays)";
        if (const JsonValue* m = r->find("method"); m && m->is_text())
            s += ", read from " + m->as_text();
        s += "\n";
    }
    for (const JsonValue& w : bundle.find("warnings")->is_array()
                                  ? bundle.find("warnings")->as_array()
                                  : JsonValue::Array{}) {
        if (w.is_text()) s += "  warning: " + w.as_text() + "\n";
    }
    return {200, "OK", s};
}

// ---- HTTP ---------------------------------------------------------------------------------

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), 0);  // SIGPIPE is ignored
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void answer(int fd, const Verdict& v) {
    const std::string body =
        v.status == 200 ? "{\"ok\":true}\n" : "{\"ok\":false,\"reason\":\"" + v.reason + "\"}\n";
    std::string head =
        "HTTP/1.1 " + std::to_string(v.status) + " " + v.reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    send_all(fd, head + body);
}

// Reads one request from `fd`; nothing when the peer went away or sent something unusable
// (then an answer has already been sent when there was one to give).
std::optional<Request> read_request(int fd) {
    std::string buffer;
    std::size_t header_end = std::string::npos;
    char chunk[65536];
    while (header_end == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        header_end = buffer.find("\r\n\r\n");
        if (header_end == std::string::npos && buffer.size() > kMaxHeaderBytes) {
            answer(fd, refuse(431, "Request Header Fields Too Large", ""));
            return std::nullopt;
        }
    }
    Request r;
    std::string_view head(buffer.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        answer(fd, refuse(400, "Bad Request", ""));
        return std::nullopt;
    }
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        r.headers.emplace_back(lower(std::string(line.substr(0, colon))),
                               trimmed(line.substr(colon + 1)));
    }
    if (const std::string* te = r.header("transfer-encoding"); te != nullptr) {
        answer(fd, refuse(411, "Length Required", ""));
        return std::nullopt;
    }
    std::size_t length = 0;
    if (const std::string* cl = r.header("content-length"); cl != nullptr) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
        if (cl->empty() || errno != 0 || *end != '\0' || v > kMaxBodyBytes) {
            answer(fd, refuse(413, "Content Too Large", ""));
            return std::nullopt;
        }
        length = static_cast<std::size_t>(v);
    }
    if (const std::string* expect = r.header("expect");
        expect != nullptr && lower(*expect) == "100-continue")
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    r.body = buffer.substr(header_end + 4);
    while (r.body.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        r.body.append(chunk, static_cast<std::size_t>(n));
    }
    r.body.resize(length);
    return r;
}

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::cerr << "usage: demo_receiver [--port N] [--port-file FILE] [--delay SECONDS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned port = 0;
    std::string port_file;
    unsigned delay_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || v > 65535) return usage();
            port = static_cast<unsigned>(v);
        } else if (arg == "--delay" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || v > 3600) return usage();
            delay_seconds = static_cast<unsigned>(v);
        } else if (arg == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else {
            return usage();
        }
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: accept() returns with EINTR
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A client that hangs up before its answer is sent ends that send (EPIPE), not the receiver.
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("demo_receiver: socket");
        return 1;
    }
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::perror("demo_receiver: bind 127.0.0.1");
        return 1;
    }
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (!port_file.empty()) {
        std::ofstream out(port_file);
        out << port << "\n";
        if (!out.flush()) {
            std::cerr << "demo_receiver: cannot write " << port_file << "\n";
            return 1;
        }
    }
    std::cout << "demo receiver: listening on http://127.0.0.1:" << port << "/api/submit"
              << std::endl;

    int received = 0;
    while (g_stop == 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            std::perror("demo_receiver: accept");
            break;
        }
        if (const std::optional<Request> request = read_request(fd)) {
            const Verdict verdict = check_upload(*request);
            for (unsigned s = 0; s < delay_seconds && g_stop == 0; ++s)
                ::sleep(1);
            answer(fd, verdict);
            if (verdict.status == 200) {
                ++received;
                std::cout << "demo receiver: upload " << received << " accepted (200)\n"
                          << verdict.detail << std::flush;
            } else {
                std::cout << "demo receiver: " << request->method << " " << request->target
                          << " refused (" << verdict.status << " " << verdict.reason
                          << "): " << verdict.detail << std::endl;
            }
        }
        ::close(fd);
    }
    ::close(listener);
    std::cout << "demo receiver: stopped after " << received << " accepted upload(s)" << std::endl;
    return 0;
}

// The upload against real servers on 127.0.0.1, started here.
#include "collector/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "collector/archive.h"
#include "collector/collection_run.h"
#include "core/json_writer.h"
#include "local_server.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::LocalServer;
using test::Request;

constexpr std::string_view kPrefix = "Impossible de joindre le serveur : ";
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The message of a failed upload, or "<success>".
std::string outcome(const UploadOptions& options, const std::string& body = "PK-archive-bytes") {
    try {
        upload_archive(options, body, kId);
        return "<success>";
    } catch (const UploadError& e) {
        return e.what();
    }
}

UploadOptions to(const LocalServer& server, std::chrono::milliseconds wait = 10s) {
    return UploadOptions{server.url(), wait, {}};
}

// Reads the whole request, then answers `response` and waits for the client to go.
LocalServer answering(std::string response, Request* seen = nullptr) {
    return LocalServer([response = std::move(response), seen](Connection& c) {
        Request r = c.read_request();
        if (seen) *seen = r;
        c.write(response);
        c.wait_for_close();
    });
}

TEST(Upload, PostsTheArchiveWithItsHeadersOverOneConnection) {
    std::string body(1536 * 1024,
                     '\0');  // above the size where clients like to ask for 100-continue
    std::mt19937 rng(7);
    for (char& ch : body)
        ch = static_cast<char>(rng());
    Request seen;
    // The answer announces a body that never comes: the upload must not wait for it.
    LocalServer server = answering("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", &seen);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(to(server, 5s), body), "<success>");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    server.wait();

    ASSERT_TRUE(seen.complete);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/submit");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.header("content-type"), "application/zip");
    EXPECT_EQ(seen.header("x-submission-id"), kId);
    EXPECT_EQ(seen.header("x-vorlo-version"), "0.1.0");
    EXPECT_EQ(seen.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(seen.header("connection"), "close");
    EXPECT_FALSE(seen.header("transfer-encoding"));
    EXPECT_FALSE(seen.header("expect"));
    for (const char* name : {"content-type", "x-submission-id", "x-vorlo-version"}) {
        EXPECT_EQ(seen.count(name), 1) << name;
    }
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(server.extra_connections, 0);
}

TEST(Upload, JudgesTheStatusLine) {
    const struct {
        std::string status_line;
        std::string expected;
    } cases[] = {
        {"HTTP/1.1 200 OK", "<success>"},
        {"HTTP/1.1 201 Created", "<success>"},
        {"HTTP/1.1 202 Accepted", "Serveur a répondu 202"},
        {"HTTP/1.1 204 No Content", "Serveur a répondu 204"},
        {"HTTP/1.1 299 Whatever", "Serveur a répondu 299"},
        {"HTTP/1.1 404 Not Found", std::string(kPrefix) + "Not Found"},
        {"HTTP/1.1 500 Internal Server Error", std::string(kPrefix) + "Internal Server Error"},
        {"HTTP/1.1 503   Service  Unavailable  ", std::string(kPrefix) + "Service  Unavailable"},
        {"HTTP/1.1 404", std::string(kPrefix)},
        {"HTTP/1.1 404 ", std::string(kPrefix)},
        {"HTTP/1.1 400 Requête invalide", std::string(kPrefix) + "Requête invalide"},
        // Redirects are not followed: the client never comes back to the new place.
        {"HTTP/1.1 302 Found\r\nLocation: /elsewhere", std::string(kPrefix) + "Found"},
        {"HTTP/1.1 308 Permanent Redirect\r\nLocation: /elsewhere",
         std::string(kPrefix) + "Permanent Redirect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        LocalServer server = answering(c.status_line + "\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(outcome(to(server)), c.expected);
        server.wait();
        EXPECT_EQ(server.extra_connections, 0);
    }
}

TEST(Upload, InterimAnswersAreSkipped) {
    LocalServer server = answering("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\n");
    EXPECT_EQ(outcome(to(server)), "<success>");
}

TEST(Upload, RefusedConnectionFailsWithThePrefix) {
    const std::string message = outcome(UploadOptions{
        "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/submit", 5s, {}});
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
    EXPECT_GT(message.size(), kPrefix.size()) << "the failure's description follows the prefix";
}

TEST(Upload, AddressesThatAreNotAbsoluteHttpFailWithoutConnecting) {
    for (const char* url : {"", "ftp://127.0.0.1/api/submit", "/api/submit", "127.0.0.1/api/submit",
                            "file:///etc/passwd", "https://"}) {
        SCOPED_TRACE(url);
        const std::string message = outcome(UploadOptions{url, 5s, {}});
        EXPECT_NE(message, "<success>");
        EXPECT_FALSE(message.starts_with(kPrefix)) << message;
        EXPECT_FALSE(message.empty());
    }
}

TEST(Upload, InboxUrlComesFromTheVariableEvenWhenEmpty) {
    EXPECT_EQ(inbox_url_from(nullptr), DEFAULT_INBOX_URL);
    EXPECT_TRUE(DEFAULT_INBOX_URL.starts_with("https://"));
    EXPECT_TRUE(DEFAULT_INBOX_URL.ends_with("/api/submit"));
    EXPECT_EQ(inbox_url_from(""), "");
    EXPECT_EQ(inbox_url_from(" http://host:1/x "), " http://host:1/x ");
}

TEST(Upload, UntrustedCertificateFailsBeforeAnyRequestByte) {
    test::TestCertificate cert;
    LocalServer server(
        [](Connection& c) {
            c.read_request();
            c.write("HTTP/1.1 200 OK\r\n\r\n");
        },
        &cert);
    const std::string message = outcome(to(server));
    server.wait();
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
    EXPECT_GT(message.size(), kPrefix.size());
    EXPECT_TRUE(server.accepted);
    EXPECT_FALSE(server.handshake_ok);
    EXPECT_EQ(server.bytes_read, 0u);
}

TEST(Upload, HttpsSucceedsWithTheTestsOwnAuthority) {
    test::TestCertificate cert;
    Request seen;
    LocalServer server(
        [&seen](Connection& c) {
            seen = c.read_request();
            c.write("HTTP/1.1 201 Created\r\n\r\n");
            c.wait_for_close();
        },
        &cert);
    UploadOptions options = to(server);
    options.extra_ca_pem = cert.pem();
    EXPECT_EQ(outcome(options, "zip"), "<success>");
    server.wait();
    EXPECT_EQ(seen.body, "zip");
    EXPECT_EQ(seen.header("x-submission-id"), kId);

    // The host name is checked too: the certificate names 127.0.0.1, not localhost.
    LocalServer other(
        [](Connection& c) {
            c.read_request();
            c.write("HTTP/1.1 201 Created\r\n\r\n");
        },
        &cert);
    options.url = "https://localhost:" + std::to_string(other.port()) + "/api/submit";
    const std::string message = outcome(options);
    other.wait();
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
    EXPECT_EQ(other.bytes_read, 0u);
}

TEST(Upload, HttpsServerHangingUpDuringTheUploadFailsWithPrefix) {
    // The client's writes then hit a closed connection; that must come back as a failure, not as
    // a signal that ends the program.
    test::TestCertificate cert;
    LocalServer server(
        [](Connection& c) {
            c.read_some(1000);
            c.reset();
        },
        &cert);
    UploadOptions options = to(server, 5s);
    options.extra_ca_pem = cert.pem();
    const std::string message = outcome(options, std::string(32 << 20, 'x'));
    server.wait();
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
}

TEST(Upload, SilentServerAfterTheRequestTimesOutWithoutPrefix) {
    LocalServer server([](Connection& c) {
        c.read_request();
        c.wait_for_close();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string message = outcome(to(server, 1s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(message, "<success>");
    EXPECT_FALSE(message.starts_with(kPrefix)) << message;
    EXPECT_NE(message.find("1 s"), std::string::npos) << message;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 8s);
}

TEST(Upload, ServerThatStopsReadingTimesOutWhileSendingWithPrefix) {
    // A big body and a server that never reads: the send itself has to wait.
    std::string body(32 << 20, 'x');
    LocalServer server(
        [](Connection& c) {
            std::this_thread::sleep_for(4s);
            c.reset();
        },
        nullptr, 4096);
    const std::string message = outcome(to(server, 1s), body);
    server.wait();
    EXPECT_TRUE(message.starts_with(kPrefix)) << message;
}

TEST(Upload, FailuresAfterTheRequestWasSentHaveNoPrefix) {
    const struct {
        const char* name;
        std::function<void(Connection&)> handler;
    } cases[] = {
        {"reset after reading",
         [](Connection& c) {
             c.read_request();
             c.reset();
         }},
        {"closed without answer", [](Connection& c) { c.read_request(); }},
        {"malformed status line",
         [](Connection& c) {
             c.read_request();
             c.write("HTTP/1.1 abc Broken\r\n\r\n");
             c.wait_for_close();
         }},
        {"not HTTP at all",
         [](Connection& c) {
             c.read_request();
             c.write("hello there\r\n\r\n");
             c.wait_for_close();
         }},
        {"status line cut short",
         [](Connection& c) {
             c.read_request();
             c.write("HTTP/1.1 200 OK\r\nContent-Le");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server(c.handler);
        const std::string message = outcome(to(server, 5s));
        server.wait();
        EXPECT_NE(message, "<success>");
        EXPECT_FALSE(message.empty());
        EXPECT_FALSE(message.starts_with(kPrefix)) << message;
    }
}

// A whole run over a fake source, posted in clear to a local server, as VORLO_INBOX_URL allows.
TEST(Upload, RunPostsTheBundleItAssembled) {
    Request seen;
    LocalServer server = answering("HTTP/1.1 200 OK\r\n\r\n", &seen);
    RunEnvironment env;
    const JsonValue result = JsonValue::object(
        {{"available", true},
         {"source", "djay"},
         {"track_count", 1},
         {"tracks", JsonValue::Array{JsonValue::object({{"title", "Crème brûlée\t"}})}}});
    env.sources = {
        {"djay", "Scan DJay…", [result](const ScanContext&) { return result; }}};
    const std::string url = server.url();
    env.upload = [url](const std::string& zip, const std::string& id) {
        upload_archive(UploadOptions{url, 10s, {}}, zip, id);
    };
    JsonValue bundle;
    std::string error;
    run_scan(false, "DJ", "DJ's COLLECTION", {"djay"},
             {{},
              [&](const JsonValue& b, const std::vector<std::string>&) { bundle = b; },
              [&](const std::string& m) { error = m; }},
             env);
    server.wait();
    ASSERT_EQ(error, "");
    ASSERT_TRUE(bundle.is_object());
    EXPECT_EQ(seen.header("x-submission-id"), bundle.find("submission_id")->as_text());
    EXPECT_EQ(seen.header("content-type"), "application/zip");
    EXPECT_EQ(seen.header("x-vorlo-version"), "0.1.0");
    EXPECT_EQ(seen.header("content-length"), std::to_string(seen.body.size()));
    EXPECT_FALSE(seen.header("transfer-encoding"));
    // The bundle on_done received, with the records that only the archive carries.
    JsonValue sent = bundle;
    sent.set("data", JsonValue::object({{"djay", result}}));
    EXPECT_EQ(read_bundle_entry(seen.body), to_json_text(sent).value());
}

TEST(Upload, RunReportsTheUploadsMessageUnchanged) {
    LocalServer server = answering("HTTP/1.1 503 Service Unavailable\r\n\r\n");
    RunEnvironment env;
    env.sources = {{"itunes", "Scan iTunes/Apple Music…", [](const ScanContext&) {
                        return JsonValue::object({{"available", true}});
                    }}};
    const std::string url = server.url();
    env.upload = [url](const std::string& zip, const std::string& id) {
        upload_archive(UploadOptions{url, 10s, {}}, zip, id);
    };
    std::string error;
    bool done = false;
    run_scan(true, "", "", {"itunes"},
             {{},
              [&](const JsonValue&, const std::vector<std::string>&) { done = true; },
              [&](const std::string& m) { error = m; }},
             env);
    EXPECT_FALSE(done);
    EXPECT_EQ(error, "Impossible de joindre le serveur : Service Unavailable");
}

}  // namespace
}  // namespace vorlo

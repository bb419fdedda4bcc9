#pragma once
// A one-connection HTTP(S) server on 127.0.0.1 for the upload tests: it accepts one connection on
// an ephemeral port, optionally speaks TLS with a certificate made here, reads what the test asks
// it to read and answers what the test says.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "portable.h"

namespace vorlo::test {

// A self-signed certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1) and its key.
class TestCertificate {
  public:
    TestCertificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        if (!key_ || !cert_) throw std::runtime_error("certificate allocation");
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 4242);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!ext) throw std::runtime_error("certificate extension");
            X509_add_ext(cert_, ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("certificate sign");
    }
    ~TestCertificate() {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    std::string pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert_);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return out;
    }
    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

  private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    bool complete = false;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n == name) return v;
        }
        return std::nullopt;
    }
    int count(std::string_view name) const {
        return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                              [&](const auto& h) { return h.first == name; }));
    }
};

// The server side of one accepted connection.
class Connection {
  public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Up to `max` bytes; empty at end of stream, error or after 10 s without data.
    std::string read_some(std::size_t max = 65536) {
        pollfd p{fd_, POLLIN, 0};
        if (!(ssl_ && SSL_pending(ssl_) > 0) && poll(&p, 1, 10000) <= 0) return {};
        std::string buf(max, '\0');
        long n = ssl_ ? SSL_read(ssl_, buf.data(), static_cast<int>(max))
                      : ::recv(fd_, buf.data(), max, 0);
        if (n <= 0) return {};
        buf.resize(static_cast<std::size_t>(n));
        bytes_read += buf.size();
        return buf;
    }

    // Reads the request head, then a body of Content-Length bytes.
    Request read_request() {
        Request r;
        std::string data;
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            std::string more = read_some();
            if (more.empty()) return r;
            data += more;
        }
        std::string head = data.substr(0, head_end);
        std::string rest = data.substr(head_end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        r.version = first.substr(sp2 + 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            r.headers.emplace_back(name, value);
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto cl = r.header("content-length")) length = std::stoul(*cl);
        r.body = std::move(rest);
        while (r.body.size() < length) {
            std::string more = read_some();
            if (more.empty()) return r;
            r.body += more;
        }
        r.complete = r.body.size() == length;
        return r;
    }

    void write(std::string_view bytes) {
        if (ssl_) {
            SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            test::send_quietly(fd_, bytes.data(), bytes.size());
        }
    }

    // Waits until the client closes the connection (or 10 s pass).
    void wait_for_close() {
        while (!read_some().empty()) {
        }
    }

    // Closes with a reset instead of an orderly close.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    std::size_t bytes_read = 0;

  private:
    int fd_;
    SSL* ssl_;
};

class LocalServer {
  public:
    using Handler = std::function<void(Connection&)>;

    // `receive_buffer` > 0 makes the accepted socket's receive buffer small (to make a client's
    // send wait).
    explicit LocalServer(Handler handler, const TestCertificate* tls = nullptr,
                         int receive_buffer = 0)
        : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 4) != 0) {
            throw std::runtime_error("listen failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx_, tls->cert());
            SSL_CTX_use_PrivateKey(ctx_, tls->key());
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listen_fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/api/submit") const {
        return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               std::string(path);
    }
    // Joins the server thread; after this the fields below are final.
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

    bool accepted = false;
    bool handshake_ok = false;
    std::size_t bytes_read = 0;  // request bytes read (after TLS)
    int extra_connections = 0;   // connections after the first, within a short while

  private:
    void serve() {
        // Writes to a connection the client already closed must not end the test process: the
        // signal stays pending on this thread, which ends without taking it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0) return;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        accepted = true;
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            handshake_ok = SSL_accept(ssl) == 1;
            if (!handshake_ok) ERR_clear_error();
        } else {
            handshake_ok = true;
        }
        Connection c(fd, ssl);
        if (handshake_ok) handler_(c);
        bytes_read = c.bytes_read;
        if (ssl) {
            if (handshake_ok) SSL_shutdown(ssl);
            SSL_free(ssl);
            ERR_clear_error();
        }
        ::close(fd);
        // A client that followed a redirect or retried would come back now.
        if (poll(&p, 1, 200) > 0) {
            const int again = ::accept(listen_fd_, nullptr, nullptr);
            if (again >= 0) {
                ++extra_connections;
                ::close(again);
            }
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace vorlo::test

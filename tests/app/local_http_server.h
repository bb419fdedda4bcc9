#pragma once
// A small HTTP server on 127.0.0.1 (ephemeral port) for the window's end-to-end tests: it answers
// every request with one fixed status line and keeps what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portable.h"

namespace vorlo::app::apptest {

// A socket listening on 127.0.0.1 at a port the system picks; -1 when that fails.
inline int listen_on_loopback(int& port) {
    const int fd = test::cloexec_socket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

class LocalHttpServer {
  public:
    struct Request {
        std::string head;  // request line and headers
        std::string body;
    };

    // `status_line` such as "200 OK" or "500 Internal Server Error".
    explicit LocalHttpServer(std::string status_line) : status_line_(std::move(status_line)) {
        listener_ = listen_on_loopback(port_);
        if (listener_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = test::cloexec_accept(listener_);
            if (client < 0) continue;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        std::string data;
        std::size_t header_end = std::string::npos;
        std::size_t wanted = 0;
        char buffer[65536];
        for (int idle = 0; idle < 100 && !stop_;) {
            if (header_end != std::string::npos && data.size() >= header_end + 4 + wanted) break;
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                ++idle;
                continue;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end != std::string::npos)
                    wanted = content_length(data.substr(0, header_end));
            }
        }
        if (header_end == std::string::npos) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({data.substr(0, header_end), data.substr(header_end + 4)});
        }
        const std::string answer =
            "HTTP/1.1 " + status_line_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        test::send_quietly(client, answer.data(), answer.size());
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return static_cast<std::size_t>(std::stoull(lower.substr(at + 17)));
    }

    std::string status_line_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace vorlo::app::apptest

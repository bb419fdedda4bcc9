#pragma once
// For tests that run the shipped program as a separate process: starting it with its own
// environment, working directory and output files, watching its threads, timing its end; and a
// server on 127.0.0.1 that takes connections and requests and never answers.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/local_http_server.h"
#include "portable.h"

extern char** environ;

namespace vorlo::app::apptest {

class ProgramProcess {
  public:
    // Starts `argv` with the inherited environment plus `env` (replacing inherited values), in
    // `working_dir`, its outputs in `scratch`/stdout and `scratch`/stderr.
    ProgramProcess(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::filesystem::path& working_dir, const std::filesystem::path& scratch)
        : out_(scratch / "stdout"), err_(scratch / "stderr") {
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view kv = *e;
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& p) {
                return kv.starts_with(p.first + "=");
            });
            if (!replaced) env_texts.emplace_back(kv);
        }
        for (const auto& [k, v] : env)
            env_texts.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& t : env_texts)
            envp.push_back(t.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_texts = argv;
        for (auto& t : arg_texts)
            args.push_back(t.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }

    // Waits up to `timeout` for the process to end; its wait status when it did.
    std::optional<int> wait_for_end(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = status;
                break;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return status_;
    }

    // Whether has_thread can tell: a process's threads and their names are read from /proc,
    // which only Linux has.
    static constexpr bool kSeesThreads = test::kOnLinux;

    // Whether one of the process's threads has this name (never, where kSeesThreads is false).
    bool has_thread(std::string_view name) const {
        if (!kSeesThreads) return false;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "comm");
            std::string comm;
            std::getline(in, comm);
            if (comm == name) return true;
        }
        return false;
    }

    std::string standard_error() const { return slurp(err_); }
    std::string standard_output() const { return slurp(out_); }

  private:
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pid_t pid_ = 0;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

// Accepts every connection on 127.0.0.1 (ephemeral port), reads what arrives and never answers;
// the connections stay open until the server goes.
class SilentServer {
  public:
    SilentServer() {
        listener_ = listen_on_loopback(port_);
        if (listener_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : clients_)
            ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/submit"; }
    int connections() const { return connections_.load(); }
    // Whether a whole request (head and the body its Content-Length announces) has arrived.
    bool has_whole_request() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto head_end = first_.find("\r\n\r\n");
        if (head_end == std::string::npos) return false;
        std::string head = first_.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto at = head.find("\r\ncontent-length:");
        const std::size_t length = at == std::string::npos ? 0 : std::stoull(head.substr(at + 17));
        return first_.size() >= head_end + 4 + length;
    }

  private:
    void serve() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : clients_)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = test::cloexec_accept(listener_);
                if (client >= 0) {
                    if (connections_ == 0) first_fd_ = client;
                    clients_.push_back(client);
                    ++connections_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0 && fds[i].fd == first_fd_) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    first_.append(buffer, static_cast<std::size_t>(n));
                }
                if (n <= 0) {  // closed by the client: nothing more to read there
                    ::close(fds[i].fd);
                    std::erase(clients_, fds[i].fd);
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<int> clients_;  // open connections (the serving thread's)
    int first_fd_ = -1;
    mutable std::mutex mutex_;
    std::string first_;  // what arrived on the first connection
};

}  // namespace vorlo::app::apptest

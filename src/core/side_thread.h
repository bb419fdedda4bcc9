#pragma once
// Work handed to a second thread while the caller goes on with its own, for a reader that splits
// one large job in two. A machine with one core, or a system that has no thread to give, runs
// nothing on the side: the caller then does all of the work itself.

#include <functional>
#include <thread>
#include <utility>

namespace vorlo {

class SideThread {
  public:
    // Nothing on the side.
    SideThread() = default;
    // Starts `work` on a thread of its own, when there is a second core and a thread to be had;
    // started() says whether it was. `work` must not throw.
    explicit SideThread(std::function<void()> work);
    SideThread(SideThread&& other) noexcept
        : thread_(std::move(other.thread_)), started_(std::exchange(other.started_, false)) {}
    // Waits for this one's work, then takes the other's.
    SideThread& operator=(SideThread&& other) noexcept {
        if (this != &other) {
            join();
            thread_ = std::move(other.thread_);
            started_ = std::exchange(other.started_, false);
        }
        return *this;
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    // Waits for the work, when it was started.
    ~SideThread() { join(); }

    bool started() const { return started_; }
    // Waits for the work to end (nothing when it was not started or was waited for already).
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
    bool started_ = false;
};

}  // namespace vorlo

#pragma once
// Work handed to a second thread while the caller goes on with its own, for a reader that splits
// one large job in two. A machine with one core, or a system that has no thread to give, runs
// nothing on the side: the caller then does all of the work itself.
//
// The work may throw (it allocates: memory can run out). Its exception is kept and thrown again by
// join() on the caller's thread, so that the scan fails with its reason as if one thread had done
// everything, instead of the program ending.

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace vorlo {

class SideThread {
  public:
    // Nothing on the side.
    SideThread() = default;
    // Starts `work` on a thread of its own, when there is a second core and a thread to be had;
    // started() says whether it was.
    explicit SideThread(std::function<void()> work);
    SideThread(SideThread&& other) noexcept
        : thread_(std::move(other.thread_)),
          started_(std::exchange(other.started_, false)),
          failure_(std::exchange(other.failure_, nullptr)) {}
    // Waits for this one's work (dropping its exception), then takes the other's.
    SideThread& operator=(SideThread&& other) noexcept {
        if (this != &other) {
            wait();
            thread_ = std::move(other.thread_);
            started_ = std::exchange(other.started_, false);
            failure_ = std::exchange(other.failure_, nullptr);
        }
        return *this;
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    // Waits for the work, when it was started; an exception join() did not throw is dropped (the
    // caller is already leaving with one of its own).
    ~SideThread() { wait(); }

    bool started() const { return started_; }
    // Waits for the work to end (nothing when it was not started or was waited for already), then
    // throws what the work threw, once.
    void join() {
        wait();
        if (failure_ && *failure_) std::rethrow_exception(std::exchange(*failure_, nullptr));
    }

  private:
    void wait() noexcept {
        if (thread_.joinable()) thread_.join();
    }
    std::thread thread_;
    bool started_ = false;
    // Written by the thread, read once it is joined; its own block, since the SideThread may be
    // moved while the work runs.
    std::shared_ptr<std::exception_ptr> failure_;
};

}  // namespace vorlo

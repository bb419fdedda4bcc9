#pragma once
// Background workers of the window's runs, and the gate through which they post to it.

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace vorlo::app {

// Posts work to the event loop of one receiver object (the window) while the receiver lives.
// The worker threads call post(); the receiver calls close() from its destructor, on the main
// thread, after which every post is dropped. Posted work that is still queued when the receiver
// dies is discarded by Qt together with the receiver.
class PostGate {
  public:
    explicit PostGate(QObject* receiver) : receiver_(receiver) {}
    // Queues `work` to run on the receiver's thread, in posting order. Thread-safe.
    void post(std::function<void()> work);
    void close();
    bool is_open() const;

  private:
    mutable std::mutex mutex_;
    QObject* receiver_;
};

// Starts `work` on a new background thread that nothing waits for.
void start_worker(std::function<void()> work);

// The number of workers that have not finished their work yet.
int running_workers();

// The number of workers started in this process so far.
int started_workers();

}  // namespace vorlo::app

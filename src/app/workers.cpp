#include "app/workers.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <thread>

#include "platform/platform.h"

namespace vorlo::app {
namespace {

std::atomic<int> g_running{0};
std::atomic<int> g_started{0};

}  // namespace

void PostGate::post(std::function<void()> work) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_ == nullptr) return;
    QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

void PostGate::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
}

bool PostGate::is_open() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return receiver_ != nullptr;
}

void start_worker(std::function<void()> work) {
    g_started.fetch_add(1);
    g_running.fetch_add(1);
    std::thread([w = std::move(work)]() mutable {
    // Named so that the run can be told apart from Qt's own threads (debuggers, top, tests).
        platform::name_this_thread("vorlo-run");
        w();
        w = nullptr;  // drop what the work holds before counting it finished
        g_running.fetch_sub(1);
    }).detach();
}

int running_workers() {
    return g_running.load();
}

int started_workers() {
    return g_started.load();
}

}  // namespace vorlo::app

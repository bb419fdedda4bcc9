#include "core/side_thread.h"

#include <system_error>
#include <utility>

namespace vorlo {

SideThread::SideThread(std::function<void()> work) {
    if (!work || std::thread::hardware_concurrency() < 2) return;
    try {
        thread_ = std::thread(std::move(work));
        started_ = true;
    } catch (const std::system_error&) {  // no thread to be had
    }
}

}  // namespace vorlo

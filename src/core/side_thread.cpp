#include "core/side_thread.h"

#include <system_error>
#include <utility>

namespace vorlo {

SideThread::SideThread(std::function<void()> work) {
    if (!work || std::thread::hardware_concurrency() < 2) return;
    auto failure = std::make_shared<std::exception_ptr>();
    try {
        thread_ = std::thread([failure, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                *failure = std::current_exception();
            }
        });
        failure_ = std::move(failure);
        started_ = true;
    } catch (const std::system_error&) {  // no thread to be had
    }
}

}  // namespace vorlo

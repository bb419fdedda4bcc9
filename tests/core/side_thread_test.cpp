#include "core/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace vorlo {
namespace {

// What the work throws reaches the caller at join(), once; the program does not end.
TEST(SideThread, TheWorksExceptionIsThrownByJoin) {
    SideThread side([] { throw std::runtime_error("page 12 is damaged"); });
    if (!side.started()) GTEST_SKIP() << "one core: nothing runs on the side";
    try {
        side.join();
        FAIL() << "join() did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "page 12 is damaged");
    }
    EXPECT_NO_THROW(side.join());  // thrown once
}

TEST(SideThread, OutOfMemoryOnTheSideIsBadAllocAtJoin) {
    SideThread side([] { throw std::bad_alloc(); });
    if (!side.started()) GTEST_SKIP() << "one core: nothing runs on the side";
    EXPECT_THROW(side.join(), std::bad_alloc);
}

// A side thread moved while its work runs still carries the work's exception.
TEST(SideThread, MovedWhileRunningKeepsTheFailure) {
    std::atomic<bool> go{false};
    SideThread first([&go] {
        while (!go)
            std::this_thread::yield();
        throw std::runtime_error("late");
    });
    if (!first.started()) GTEST_SKIP() << "one core: nothing runs on the side";
    SideThread moved;
    moved = std::move(first);
    go = true;
    EXPECT_THROW(moved.join(), std::runtime_error);
    EXPECT_NO_THROW(first.join());  // NOLINT(bugprone-use-after-move): left with nothing
}

// A failure not collected by join() is dropped when the caller leaves with its own.
TEST(SideThread, AnUncollectedFailureIsDroppedByTheDestructor) {
    EXPECT_THROW(
        {
            SideThread side([] { throw std::runtime_error("side"); });
            throw std::logic_error("caller");
        },
        std::logic_error);
}

TEST(SideThread, WorkThatSucceedsJoinsQuietly) {
    int value = 0;
    SideThread side([&value] { value = 42; });
    EXPECT_NO_THROW(side.join());
    if (side.started()) {
        EXPECT_EQ(value, 42);
    }
}

}  // namespace
}  // namespace vorlo

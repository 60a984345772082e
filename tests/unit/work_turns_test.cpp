// One render, one picture and one audio render at a time: a second thread
// waits for the first; on one thread, work that would wait for itself (the
// same kind, or a kind earlier in the lock order) is refused with an error
// instead of hanging. While a work holds its turn, the coordinates it sets
// stay in a MapDomain record of its own.
#include "core/one_at_a_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/interpreter.h"
#include "core/map.h"
#include "test_support.h"

namespace {

const WorkKind kKinds[] = {WorkKind::Render, WorkKind::Picture, WorkKind::Audio};

class ThreadWorkTurns : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();
    void SetUp() override { reset_test_stacks(ip); }
    void TearDown() override { reset_test_stacks(ip); }
};

TEST_F(ThreadWorkTurns, OnOneThreadOnlyLaterKindsNestAndTheRestIsRefused) {
    for (WorkKind outer : kKinds)
        for (WorkKind inner : kKinds) {
            SCOPED_TRACE(testing::Message() << "outer " << static_cast<int>(outer) << " inner " << static_cast<int>(inner));
            reset_test_stacks(ip);
            WorkTurn first(outer, ip);
            ASSERT_TRUE(first.held());
            std::optional<WorkTurn> second;
            std::string out = capture_stdout([&] { second.emplace(inner, ip); });
            const bool in_order = static_cast<int>(inner) > static_cast<int>(outer);
            EXPECT_EQ(second->held(), in_order);
            EXPECT_EQ(ip->driver.error, in_order ? 0 : 438);
            EXPECT_EQ(out.find("error 438") != std::string::npos, !in_order) << out;
        }
    // Everything was given back: each kind can be taken again.
    reset_test_stacks(ip);
    for (WorkKind kind : kKinds) EXPECT_TRUE(WorkTurn(kind, ip).held());
}

TEST_F(ThreadWorkTurns, ASecondThreadWaitsUntilTheFirstHasFinished) {
    for (WorkKind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::atomic<bool> started{false}, second_in{false};
        std::atomic<pid_t> other_tid{0};
        std::optional<WorkTurn> first(std::in_place, kind, ip);
        ASSERT_TRUE(first->held());
        std::thread other([&] {
            other_tid = gettid();
            started = true;
            WorkTurn second(kind, nullptr);
            EXPECT_TRUE(second.held());
            second_in = true;
        });
        while (!started) std::this_thread::yield();
        // Until the other thread sleeps on the turn's lock (or, wrongly, has
        // got its turn), however long a loaded machine takes to get it there.
        EXPECT_TRUE(wait_until([&] { return second_in || thread_waits_on_futex(other_tid); }));
        EXPECT_FALSE(second_in.load());
        first.reset();
        other.join();
        EXPECT_TRUE(second_in.load());
    }
}

TEST_F(ThreadWorkTurns, TheCoordinatesAWorkSetsStayWithIt) {
    MapDomain.time = 2.5;
    MapDomain.pixel = Int2{3, 4};
    std::atomic<bool> set{false}, seen{false};
    double seen_time = 0;
    std::thread render([&] {
        WorkTurn turn(WorkKind::Audio, nullptr);
        // It starts from what the threads share...
        EXPECT_EQ(MapDomain.time, 2.5);
        EXPECT_EQ(MapDomain.pixel.y, 4);
        MapDomain.time = 99.0;
        set = true;
        while (!seen) std::this_thread::yield();
    });
    while (!set) std::this_thread::yield();
    // ...and its clock does not reach the others.
    seen_time = MapDomain.time;
    seen = true;
    render.join();
    EXPECT_EQ(seen_time, 2.5);
    // Nor the thread's own record after the work.
    {
        WorkTurn turn(WorkKind::Picture, ip);
        MapDomain.pixel = Int2{7, 7};
    }
    EXPECT_EQ(MapDomain.pixel.x, 3);
    MapDomain = MapDomainRecord{};
}

}  // namespace

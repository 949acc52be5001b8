/*
 * Tests the timer module under a manual clock that the fixture switches on before each test and
 * off afterwards. Timers made through make are freed in TearDown. Advancing the clock fires each
 * due handler in order of due time. Every handler logs its name with the clock reading it saw.
 */
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ManualClock : public ::testing::Test {
  protected:
    void SetUp() override { timer_use_manual_clock(true); }
    void TearDown() override {
        for (systimer* t : timers) timer_free(t);
        timer_use_manual_clock(false);
    }
    systimer* make(const std::string& name, int interval) {
        systimer* t = timer_new();
        timer_set_handler(
            t, [this, name] { fired.push_back(name + "@" + std::to_string(timer_now_ms())); });
        timer_set_interval(t, interval);
        timers.push_back(t);
        return t;
    }
    std::vector<systimer*> timers;
    std::vector<std::string> fired;
};

TEST_F(ManualClock, FiresDueTimersInTimeOrder) {
    systimer* a = make("a", 300);
    systimer* b = make("b", 200);
    timer_set_enabled(a, true);
    timer_set_enabled(b, true);
    timer_advance(650);
    // At 600 both are due; a, made and enabled first, fires before b.
    EXPECT_EQ(fired, (std::vector<std::string>{"b@200", "a@300", "b@400", "a@600", "b@600"}));
    EXPECT_EQ(timer_now_ms(), 650);
}

TEST_F(ManualClock, RestartsOnEnableAndIntervalChange) {
    systimer* a = make("a", 100);
    timer_set_enabled(a, true);
    timer_advance(50);
    timer_set_interval(a, 100); // a running timer restarts
    timer_advance(120);
    timer_set_enabled(a, false);
    timer_advance(500);
    // The restart at 50 moves the next firing to 150; disabling at 170 drops the one due at 250.
    EXPECT_EQ(fired, (std::vector<std::string>{"a@150"}));
}

TEST_F(ManualClock, HandlerMayReleaseItsOwnTimer) {
    // This timer stays out of timers, so TearDown does not free it again after the handler has;
    // one call shows nothing fires after the release.
    systimer* a = timer_new();
    int calls = 0;
    timer_set_handler(a, [&] {
        ++calls;
        timer_free(a);
    });
    timer_set_interval(a, 10);
    timer_set_enabled(a, true);
    timer_advance(100);
    EXPECT_EQ(calls, 1);
}

} // namespace

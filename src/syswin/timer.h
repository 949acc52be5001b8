#pragma once
// Timers and waiting for the core, so proc/ stays free of the toolkit.
//
// Two clocks: the real one (QTimer on the UI thread's event loop) and a manual one for tests,
// where time moves only through timer_advance (or sys_wait_ms) and due timers fire in time
// order without real waiting. Choose the clock before the first timer is created.

#include <cstdint>
#include <functional>

struct systimer; // opaque

// A new, disabled timer with interval 0 and no handler.
systimer* timer_new();
// Stops and releases the timer; null is ignored. Safe from within the timer's own handler.
void timer_free(systimer* t);
void timer_set_handler(systimer* t, std::function<void()> handler);
// A running timer restarts with the new interval.
void timer_set_interval(systimer* t, int ms);
int timer_interval(const systimer* t);
// Enabling starts a full interval from now; the timer then fires every interval until it is
// disabled.
void timer_set_enabled(systimer* t, bool enabled);
bool timer_enabled(const systimer* t);

// Switches to the manual clock (true) or back to the real one. No timer may exist.
void timer_use_manual_clock(bool manual);
bool timer_manual_clock();
// Milliseconds of the current clock (the manual clock starts at 0).
std::int64_t timer_now_ms();
// Manual clock only: moves time forward by ms, firing each due timer at its due time, in time
// order (creation order on ties).
void timer_advance(int ms);

// Serves pending events once (real clock); nothing to do on the manual clock.
void sys_process_events();
// Waits ms while events keep being served: a local event loop on the real clock, or
// timer_advance on the manual clock. Without an application object it just sleeps.
void sys_wait_ms(int ms);

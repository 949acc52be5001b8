/*
 * Gives the core timers on one of two clocks, chosen when each timer is made. On the real clock a
 * timer owns a parentless QTimer whose timeout calls fire. On the manual clock it joins the
 * ManualClock list and fires only inside timer_advance. timer_advance keeps picking the earliest
 * due enabled timer, sets the clock to its due time, rearms it and calls its handler, so each
 * handler sees the time it was due. The wait functions go to timer_advance on the manual clock and
 * to the Qt event loop otherwise.
 */
#include "syswin/timer.h"

#include "syswin/vassert.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr const char* UNIT = "syswin/timer";

// State of the manual clock; next_order numbers timers by creation to break ties between equal due
// times.
struct ManualClock {
    bool on = false;
    std::int64_t now = 0;
    std::uint64_t next_order = 0;
    std::vector<systimer*> timers; // live timers, for the advance loop
};

ManualClock& manual() {
    static ManualClock m;
    return m;
}

} // namespace

struct systimer {
    std::function<void()> handler;
    int interval = 0;
    bool enabled = false;
    // real clock
    QTimer* qt = nullptr;
    // manual clock
    std::int64_t due = 0;
    std::uint64_t order = 0;
};

namespace {

void fire(systimer* t) {
    // A copy: the handler may release the timer (and with it the stored function).
    std::function<void()> handler = t->handler;
    if (handler) handler();
}

void manual_arm(systimer* t) {
    // At least 1 ms ahead, so an interval of 0 cannot fire again at the same instant and keep
    // timer_advance in its loop: interval 0 at now 10 gives due 11.
    t->due = manual().now + std::max(t->interval, 1);
}

} // namespace

systimer* timer_new() {
    auto* t = new systimer;
    if (manual().on) {
        t->order = manual().next_order++;
        manual().timers.push_back(t);
    } else {
        t->qt = new QTimer;
        t->qt->setTimerType(Qt::PreciseTimer);
        QObject::connect(t->qt, &QTimer::timeout, t->qt, [t] { fire(t); });
    }
    return t;
}

void timer_free(systimer* t) {
    if (!t) return;
    if (t->qt) {
        t->qt->stop();
        t->qt->disconnect();
        // It may be emitting right now: let the event loop delete it.
        t->qt->deleteLater();
    } else {
        auto& v = manual().timers;
        // Leaves the list before deletion so the next scan in timer_advance never reaches the
        // freed timer, also when it is released from its own handler.
        v.erase(std::remove(v.begin(), v.end(), t), v.end());
    }
    delete t;
}

void timer_set_handler(systimer* t, std::function<void()> handler) {
    t->handler = std::move(handler);
}

void timer_set_interval(systimer* t, int ms) {
    t->interval = std::max(ms, 0);
    if (t->qt) {
        t->qt->setInterval(t->interval);
    } else if (t->enabled) {
        manual_arm(t);
    }
}

int timer_interval(const systimer* t) {
    return t->interval;
}

void timer_set_enabled(systimer* t, bool enabled) {
    t->enabled = enabled;
    if (t->qt) {
        if (enabled) {
            t->qt->start(t->interval);
        } else {
            t->qt->stop();
        }
    } else if (enabled) {
        manual_arm(t);
    }
}

bool timer_enabled(const systimer* t) {
    return t->enabled;
}

void timer_use_manual_clock(bool on) {
    // A timer keeps the clock it was created with (a QTimer or a place in the list), so switching
    // while timers live would leave both kinds at once.
    VASSERT_MSG(manual().timers.empty(), "no timer exists", UNIT);
    manual().on = on;
    manual().now = 0;
}

bool timer_manual_clock() {
    return manual().on;
}

std::int64_t timer_now_ms() {
    if (manual().on) return manual().now;
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void timer_advance(int ms) {
    ManualClock& m = manual();
    VASSERT_MSG(m.on, "manual clock", UNIT);
    // Example: now 0, a 30 ms timer enabled at 0 and timer_advance(100) fire it at 30, 60 and 90;
    // the clock ends at 100 with the timer due at 120.
    const std::int64_t target = m.now + std::max(ms, 0);
    for (;;) {
        // The earliest due timer; rescanned after every handler, which may create, change or
        // release timers.
        systimer* next = nullptr;
        for (systimer* t : m.timers) {
            if (!t->enabled || t->due > target) continue;
            if (!next || t->due < next->due || (t->due == next->due && t->order < next->order)) {
                next = t;
            }
        }
        if (!next) break;
        m.now = next->due;
        // Rearmed before the handler, so a handler that changes the interval or disables the timer
        // has the last word.
        manual_arm(next);
        fire(next);
    }
    m.now = target;
}

void sys_process_events() {
    if (manual().on || !QCoreApplication::instance()) return;
    QCoreApplication::processEvents();
}

void sys_wait_ms(int ms) {
    if (manual().on) {
        timer_advance(ms);
        return;
    }
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void sys_wait_until(std::int64_t deadline_ms) {
    // Events are served once even when the deadline has already passed.
    sys_process_events();
    const std::int64_t left = deadline_ms - timer_now_ms();
    if (left > 0) sys_wait_ms(static_cast<int>(left));
}

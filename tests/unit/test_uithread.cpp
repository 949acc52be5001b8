// Handing work to the UI thread: order, blocking calls, calls from the UI thread itself and
// the headless fallback.

#include "qtapp.h"
#include "syswin/uithread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Serves events until `done` or 10 s have passed.
template <class Pred> bool serve_until(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// Defined first: when the whole program runs in one process, no application object exists yet.
TEST(UiThreadHeadless, WithoutApplicationEverythingRunsInline) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "an application object already exists";
    EXPECT_TRUE(ui_is_ui_thread());
    int ran = 0;
    ui_post([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    std::thread w([&] {
        ui_call([&] { ++ran; });
        ui_post([&] { ++ran; });
    });
    w.join();
    EXPECT_EQ(ran, 3);
}

TEST(UiThread, PostsFromWorkersArriveOnTheUiThreadInOrderPerThread) {
    ensure_qt_app();
    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::vector<int>> seen(THREADS);
    std::atomic<int> off_thread{0};
    int total = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            EXPECT_FALSE(ui_is_ui_thread());
            for (int i = 0; i < EACH; ++i) {
                ui_post([&, t, i] {
                    if (!ui_is_ui_thread()) ++off_thread;
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_TRUE(serve_until([&] { return total == THREADS * EACH; })) << total;
    EXPECT_EQ(off_thread, 0);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(EACH));
        for (int i = 0; i < EACH; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(UiThread, BlockingCallReturnsAfterTheUiThreadRanIt) {
    ensure_qt_app();
    std::atomic<bool> returned{false};
    bool ran_on_ui = false;
    int value = 0;
    std::thread w([&] {
        ui_call([&] {
            ran_on_ui = ui_is_ui_thread();
            value = 42;
        });
        // The write above is visible here: the call has finished.
        EXPECT_EQ(value, 42);
        returned = true;
    });
    ASSERT_TRUE(serve_until([&] { return returned.load(); }));
    w.join();
    EXPECT_TRUE(ran_on_ui);
}

TEST(UiThread, OnTheUiThreadBlockingRunsAtOnceAndPostIsQueued) {
    ensure_qt_app();
    int called = 0, posted = 0;
    ui_call([&] { ++called; });
    EXPECT_EQ(called, 1);
    ui_post([&] { ++posted; });
    EXPECT_EQ(posted, 0);
    ASSERT_TRUE(serve_until([&] { return posted == 1; }));
}

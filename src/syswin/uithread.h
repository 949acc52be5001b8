#pragma once
// Handing work to the UI thread from any thread.
//
// The UI thread is the thread of the application object (QCoreApplication or QApplication).
// Workers (transfer data threads, file service connections) use these to touch the log view,
// widgets or anything else that lives on the UI thread.
//
// Without an application object (vantorctl, tests that run no event loop) there is no UI
// thread to hand work to: every call runs `fn` at once on the calling thread. Callers that
// share state with such a headless caller protect it themselves.

#include <functional>

// True on the application object's thread, and always true without one.
bool ui_is_ui_thread();

// Queues `fn` to run on the UI thread's event loop and returns at once. Calls from one thread
// run in the order they were queued. On the UI thread itself the call is still queued (it runs
// when control returns to the event loop). Headless: runs `fn` now.
void ui_post(std::function<void()> fn);

// Runs `fn` on the UI thread and returns when it has run. On the UI thread itself it runs
// `fn` directly (no deadlock). From a worker the UI thread must keep serving events until the
// call is done: a UI thread blocked on that worker (join, a wait that serves no events) would
// deadlock. Headless: runs `fn` now.
void ui_call(std::function<void()> fn);

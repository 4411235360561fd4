// The timed call from a background thread to the user-interface thread (what
// a message sent with a time-out is on Windows): the function is queued to
// the thread of a Qt object and the sender waits for it up to its time-out.
//
// On time-out the call is abandoned: if it has not started it never runs;
// if it has started it runs to its end while the sender goes on. The
// function must therefore own everything it uses (values and shared
// pointers captured by value): it may run after the sender has returned, and
// nothing it holds is freed under it. Called on the target's own thread, the
// function runs at once. The target must live on a thread with a running
// event loop; a target destroyed before the call ran drops it (the sender
// then times out).
#pragma once

#include <functional>

class QObject;

// True when the function ran to its end within timeoutMs milliseconds.
bool SendWithTimeout(QObject* target, std::function<void()> function, int timeoutMs);

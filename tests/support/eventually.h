// Waiting in a test for what another thread brings about: a generous limit,
// so that a slow machine makes a test slower, not failed.
#ifndef VANTREL_TESTS_EVENTUALLY_H
#define VANTREL_TESTS_EVENTUALLY_H

#include <chrono>
#include <thread>

// Waits until done() holds or about 20 seconds pass; returns done().
template <typename Condition>
bool eventually(Condition done)
{
    for (int waited = 0; waited < 2000 && !done(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

#endif

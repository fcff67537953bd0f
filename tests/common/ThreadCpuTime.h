#pragma once

// Time bounds in the tests count the processor time of the calling thread, so that a loaded
// machine does not make a quick operation look slow.

#include <ctime>
#include <functional>

inline double secondsTaken (const std::function<void()>& f)
{
    const auto now = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };

    const auto start = now();
    f();
    const auto taken = now() - start;
    return taken;
}

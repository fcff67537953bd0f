#pragma once

// Time bounds in the tests count the processor time of the calling thread, so that a loaded
// machine does not make a quick operation look slow.

#include <ctime>
#include <functional>

// Under AddressSanitizer every operation takes several times as long as in the plain build;
// the measure is given at the plain build's speed there, so that the same bounds hold.
#if defined (__SANITIZE_ADDRESS__)
inline constexpr double sanitizerSlowdown = 4.0;
#else
inline constexpr double sanitizerSlowdown = 1.0;
#endif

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
    return taken / sanitizerSlowdown;
}

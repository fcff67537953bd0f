#include "EngineMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

// Our tanh and round against the C library's tanhf and roundf on every one of the 2^32 float
// bit patterns, each tanh path, with denormal flushing off and on. Any difference, which would
// also mean the platform's C library computes these functions differently, is reported with
// its inputs.
namespace
{
using TanhPath = void (*) (const float*, float*, int);

std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

// The processor's handling of denormals for the calling thread: off, or flush-to-zero with
// denormals-are-zero, as audio threads run.
struct ScopedFlushing
{
    explicit ScopedFlushing (bool flush)
    {
#if defined(__SSE2__)
        saved = _mm_getcsr();
        _mm_setcsr (flush ? (saved | 0x8040u) : (saved & ~0x8040u));
#else
        (void) flush;
#endif
    }
    ~ScopedFlushing()
    {
#if defined(__SSE2__)
        _mm_setcsr (saved);
#endif
    }
    unsigned int saved = 0;
};

struct Mismatches
{
    std::mutex lock;
    std::uint64_t count = 0;
    std::vector<std::string> examples;

    void add (const char* what, float x, float expected, float actual)
    {
        std::lock_guard<std::mutex> g (lock);
        if (++count <= 8)
        {
            char line[200];
            std::snprintf (line, sizeof line, "%s(%a) [0x%08x]: C library 0x%08x, ours 0x%08x", what,
                           (double) x, bitsOf (x), bitsOf (expected), bitsOf (actual));
            examples.emplace_back (line);
        }
    }
};

void report (const Mismatches& bad, const char* what)
{
    std::string text;
    for (const auto& e : bad.examples)
        text += "\n  " + e;
    EXPECT_EQ (bad.count, 0u) << what << " differs from the C library for " << bad.count
                              << " inputs:" << text;
}

// Every bit pattern, in slices of 2^16 shared out to every hardware thread, each thread under
// the test's flushing: the C library's tanhf and roundf against both tanh paths and our round.
class EngineMathsExhaustive : public ::testing::TestWithParam<bool> {};

TEST_P (EngineMathsExhaustive, TanhAndRoundEqualTheCLibraryOnEveryFloat)
{
    const bool flush = GetParam();
    const bool avx2 = EngineMaths::hasAvx2();
    if (! avx2)
        std::printf ("This processor has no AVX2: only the SSE2 tanh is checked.\n");

    Mismatches sse2Bad, avx2Bad, roundBad;
    constexpr std::uint32_t sliceSize = 1u << 16;
    std::atomic<std::uint32_t> nextSlice { 0 };

    // Whole slices are compared at once; only a slice that differs is searched value by value.
    auto compare = [] (const std::vector<float>& x, const std::vector<float>& expected,
                       const std::vector<float>& actual, Mismatches& bad, const char* what)
    {
        if (std::memcmp (expected.data(), actual.data(), expected.size() * sizeof (float)) == 0)
            return;
        for (size_t i = 0; i < x.size(); ++i)
            if (bitsOf (actual[i]) != bitsOf (expected[i]))
                bad.add (what, x[i], expected[i], actual[i]);
    };

    auto worker = [&]
    {
        ScopedFlushing flushing (flush);
        std::vector<float> x (sliceSize), expected (sliceSize), actual (sliceSize);
        const int n = (int) sliceSize;

        for (std::uint32_t slice; (slice = nextSlice++) < (1u << 16);)
        {
            for (std::uint32_t i = 0; i < sliceSize; ++i)
            {
                const std::uint32_t b = slice * sliceSize + i;
                std::memcpy (&x[i], &b, sizeof b);
                expected[i] = std::tanh (x[i]);
            }

            EngineMaths::tanhArraySse2 (x.data(), actual.data(), n);
            compare (x, expected, actual, sse2Bad, "SSE2 tanh");

            if (avx2)
            {
                EngineMaths::tanhArrayAvx2 (x.data(), actual.data(), n);
                compare (x, expected, actual, avx2Bad, "AVX2 tanh");
            }

            for (std::uint32_t i = 0; i < sliceSize; ++i)
            {
                expected[i] = std::round (x[i]);
                actual[i] = EngineMaths::roundInline (x[i]);
            }
            compare (x, expected, actual, roundBad, "round");
        }
    };

    const unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back (worker);
    for (auto& t : pool)
        t.join();

    report (sse2Bad, "SSE2 tanh");
    report (avx2Bad, "AVX2 tanh");
    report (roundBad, "round");
}

INSTANTIATE_TEST_SUITE_P (Flushing, EngineMathsExhaustive, ::testing::Values (false, true),
                          [] (const auto& p) { return p.param ? "FlushToZero" : "NoFlushing"; });

// Lengths that are not whole vectors, in place and out of place: the padded tail must give the
// same values as whole vectors and leave the rest of the array alone.
TEST (EngineMaths, TanhArrayHandlesEveryLengthAndAliasing)
{
    std::vector<std::pair<const char*, TanhPath>> paths { { "SSE2", EngineMaths::tanhArraySse2 },
                                                          { "dispatch", EngineMaths::tanhArray } };
    if (EngineMaths::hasAvx2())
        paths.emplace_back ("AVX2", EngineMaths::tanhArrayAvx2);

    std::vector<float> in (40);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = ((float) i - 19.5f) * 0.173f;

    for (const auto& [name, path] : paths)
        for (int count = 0; count <= 37; ++count)
        {
            SCOPED_TRACE (std::string (name) + " count " + std::to_string (count));
            std::vector<float> out (in.size(), 7.0f);
            path (in.data(), out.data(), count);
            std::vector<float> inPlace = in;
            path (inPlace.data(), inPlace.data(), count);

            for (int i = 0; i < (int) in.size(); ++i)
            {
                const float expected = i < count ? std::tanh (in[(size_t) i]) : 7.0f;
                ASSERT_EQ (bitsOf (out[(size_t) i]), bitsOf (expected)) << "at " << i;
                ASSERT_EQ (bitsOf (inPlace[(size_t) i]), bitsOf (i < count ? expected : in[(size_t) i])) << "at " << i;
            }
        }
}
} // namespace

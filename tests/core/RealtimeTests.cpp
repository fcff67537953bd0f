// Counts heap allocations and mutex locks made on the test thread while processing blocks.
// Global operator new/delete are replaced and pthread_mutex_lock is interposed, so this file
// is a test program of its own.
#include "VesperineProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <new>

namespace
{
    // The counters are thread_local, so allocations and locks made on other threads never enter
    // the count; only the thread that opened a Counting scope is measured.
    thread_local bool counting = false;
    thread_local long allocations = 0;
    thread_local long locks = 0;

    // A size of zero is raised to one byte so a null from malloc always means failure, which
    // throws bad_alloc as operator new must.
    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requested
    // alignments are raised to it.
    void* allocateAligned (std::size_t size, std::size_t alignment)
    {
        if (counting)
            ++allocations;

        void* p = nullptr;
        if (posix_memalign (&p, alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();
        return p;
    }

    using LockFunction = int (*) (pthread_mutex_t*);
    // Found on the first lock through dlsym(RTLD_NEXT), which skips this interposed function and
    // reaches the library's own pthread_mutex_lock.
    LockFunction realLock = nullptr;

    // Zeroes both counters and starts counting for the current thread; counting stops when the
    // scope ends, so the tests copy the counters out while still inside it.
    struct Counting
    {
        Counting()  { allocations = 0; locks = 0; counting = true; }
        ~Counting() { counting = false; }
    };
}

// With every form of operator new replaced, any allocation in the process passes through allocate,
// including those made by JUCE and the standard library.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
// Every allocation here comes from malloc or posix_memalign, and free releases both, so all delete
// forms share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// The test below confirms that std::mutex::lock reaches this function; a lock is counted only
// while its thread is counting.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (counting)
        ++locks;

    if (realLock == nullptr)
        realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    return realLock (mutex);
}

// Checks the hooks themselves: one new counts one allocation and one lock counts one lock, so a
// zero from processBlock later cannot mean the hooks never fired.
TEST (Realtime, CountersSeeAllocationsAndLocks)
{
    std::mutex m;
    long seenAllocations = 0, seenLocks = 0;
    {
        Counting scope;
        auto* p = new int (3);
        delete p;
        m.lock();
        m.unlock();
        seenAllocations = allocations;
        seenLocks = locks;
    }
    EXPECT_EQ (seenAllocations, 1);
    EXPECT_EQ (seenLocks, 1);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    // The whole run is done in stereo and then in mono, each on a fresh processor.
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        VesperineProcessor p;

        if (channels == 1)
            p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

        const int maxBlock = 512;
        p.prepareToPlay (48000.0, maxBlock);

        juce::AudioBuffer<float> buffer (channels, maxBlock);
        juce::AudioBuffer<float> smaller (channels, 0);
        juce::MidiBuffer midi;
        juce::Random signal (99);
        // The sizes include 0, 1 and sizes below the maximum; b % 7 visits each of them in turn.
        const int sizes[] = { 512, 256, 1, 0, 511, 64, 300 };

        long totalAllocations = 0, totalLocks = 0;

        for (int b = 0; b < 2000; ++b)
        {
            // Work between blocks: automation, preset changes (also from another thread, as a host
            // may make them), random values.
            if (b % 50 == 7)
                p.setCurrentProgram (b % 8);
            // This program change runs on another thread, outside the counted scope; its
            // thread_local counters are never turned on, so nothing it does is counted.
            if (b % 50 == 31)
                std::thread ([&p, b] { p.setCurrentProgram (b % 8); }).join();
            if (b % 13 == 3)
                p.parameters.getParameter ("p2")->setValueNotifyingHost (signal.nextFloat());
            if (b % 97 == 40)
                p.transitionRequested = true;

            const int n = sizes[b % 7];
            // smaller points into buffer's storage with n samples, so processBlock sees changing
            // block sizes over memory allocated once up front.
            smaller.setDataToReferTo (buffer.getArrayOfWritePointers(), channels, n);
            for (int ch = 0; ch < channels; ++ch)
                for (int j = 0; j < n; ++j)
                    smaller.setSample (ch, j, (signal.nextFloat() * 2.0f - 1.0f) * ((b / 40) % 2 ? 1.5f : 0.05f));

            {
                // Only processBlock runs inside the counted scope; the work between blocks stays
                // outside it.
                Counting scope;
                p.processBlock (smaller, midi);
                totalAllocations += allocations;
                totalLocks += locks;
            }
        }

        EXPECT_EQ (totalAllocations, 0);
        EXPECT_EQ (totalLocks, 0);
    }
}

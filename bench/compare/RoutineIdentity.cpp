// Runs each routine of this tree and of the baseline revision side by side on long random
// material (random block sizes from 1 sample up, controls automated and jumping to their
// extremes, resets, several rates and channel layouts) and checks that the outputs and the
// whole engine state stay identical to the bit. Prints the first difference and exits non-zero.
//
//   engine_compare_identity [seconds per case]
#include "VesperineEngine.h"

// Both macros rename the baseline header's declarations so its engine and maths sit beside the
// current ones in one program; undefining them afterwards lets the rest of the file use the
// current names.
#define VesperineEngine VesperineBaselineEngine
#define EngineMaths BaselineEngineMaths
#include VESPERINE_BASELINE_HEADER
#undef EngineMaths
#undef VesperineEngine

#include "../../tests/common/EngineStateDifference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using engine_state::sameBits;

using BaselineRoutine = void (VesperineBaselineEngine::*) (juce::AudioBuffer<float>&, float, float, float);
using CurrentRoutine = void (VesperineEngine::*) (juce::AudioBuffer<float>&, float, float, float);

// Pairs the same member function of the two engines, so one case can call both with identical
// buffers and controls.
struct Routine
{
    const char* product;
    BaselineRoutine baseline;
    CurrentRoutine current;
};

const Routine routines[] = {
    { "ostrel", &VesperineBaselineEngine::processDisplacement, &VesperineEngine::processDisplacement },
    { "tessiel", &VesperineBaselineEngine::processAttraction, &VesperineEngine::processAttraction },
    { "brimvale", &VesperineBaselineEngine::processInverseAmbience, &VesperineEngine::processInverseAmbience },
    { "morvath", &VesperineBaselineEngine::processPersistence, &VesperineEngine::processPersistence },
    { "quillon", &VesperineBaselineEngine::processMemoryDegradation, &VesperineEngine::processMemoryDegradation },
};

// preparedChannels goes to prepare, while blockChannels is the channel count of every block handed
// to the routine; they differ in two layouts.
struct Layout
{
    double rate;
    int preparedChannels, blockChannels;
};

// Rates run from 100 Hz to 192 kHz; the rows 1/2 and 2/1 at 48000 give blocks with more or fewer
// channels than prepare was told.
const Layout layouts[] = {
    { 48000.0, 2, 2 }, { 44100.0, 2, 2 }, { 96000.0, 2, 2 }, { 8000.0, 2, 2 }, { 192000.0, 2, 2 },
    { 22050.0, 1, 1 }, { 48000.0, 1, 2 }, { 48000.0, 2, 1 }, { 1000.0, 2, 2 }, { 100.0, 2, 2 },
};

// Picks a control's next value: 10% of draws jump to 0, 10% to 1, 30% to a fresh uniform value,
// and the other 50% drift from previous by at most 0.01 either way, clamped to 0 .. 1.
float control (std::mt19937& rng, float previous)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const float r = u (rng);
    if (r < 0.1f) return 0.0f;
    if (r < 0.2f) return 1.0f;
    if (r < 0.5f) return u (rng);
    return std::min (1.0f, std::max (0.0f, previous + (u (rng) - 0.5f) * 0.02f));
}

// Drives both engines through the same blocks for the given seconds at the layout's rate and
// returns false at the first output or state difference, after printing it. Every random value
// comes from the one generator, so a seed replays the same case.
bool runCase (const Routine& r, const Layout& l, unsigned seed, double seconds)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);

    VesperineBaselineEngine baseline;
    VesperineEngine current;
    baseline.prepare (l.rate, l.preparedChannels);
    current.prepare (l.rate, l.preparedChannels);

    // For example, 20 seconds at 48000 Hz is 960000 samples; the last block is not cut short, so a
    // case can run slightly past total.
    const long total = (long) (seconds * l.rate);
    float a = u (rng), b = u (rng), c = u (rng);
    long done = 0;
    // Carries the sine's phase across blocks, so sine material continues rather than restarting at
    // each block.
    double phase = 0.0;

    for (int block = 0; done < total; ++block)
    {
        const float pick = u (rng);
        // Block sizes: 20% of blocks are a single sample, 20% hold 1 to 16 samples, 50% hold 1 to
        // 600, and 10% hold 1 to 5000.
        int n = pick < 0.2f ? 1 : pick < 0.4f ? 1 + (int) (u (rng) * 16) : pick < 0.9f ? 1 + (int) (u (rng) * 600) : 1 + (int) (u (rng) * 5000);

        // Controls change only between blocks, so each call sees constant controls that may jump
        // between calls.
        a = control (rng, a);
        b = control (rng, b);
        c = control (rng, c);

        // About one block in a hundred resets both engines together, so they restart from the same
        // point.
        if (u (rng) < 0.01f)
        {
            baseline.reset();
            current.reset();
        }

        // Music-like material: sines with noise, silence, and loud bursts.
        const int kind = (int) (u (rng) * 4.0f);
        // x goes to the baseline and y to the current engine.
        juce::AudioBuffer<float> x (l.blockChannels, n), y (l.blockChannels, n);
        for (int ch = 0; ch < l.blockChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Kind 0 leaves the block silent; kind 2 is noise up to 3 in magnitude, beyond
                // full scale, and kind 3 noise within 0.0005.
                float v = 0.0f;
                if (kind == 1)
                    v = (float) (0.6 * std::sin (phase + 0.01 * i * (1 + ch))) + (u (rng) - 0.5f) * 0.2f;
                else if (kind == 2)
                    v = (u (rng) - 0.5f) * 6.0f;
                else if (kind == 3)
                    v = (u (rng) - 0.5f) * 1.0e-3f;
                x.setSample (ch, i, v);
            }
        // Advances by 0.01 per sample, matching the step of channel 0 inside the block; channel 1
        // runs at twice that step.
        phase += 0.01 * n;
        // y copies x, so both routines receive the same input bits.
        y.makeCopyOf (x);

        (baseline.*r.baseline) (x, a, b, c);
        (current.*r.current) (y, a, b, c);

        // Outputs are compared channel by channel and sample by sample; the first mismatch ends
        // the case.
        for (int ch = 0; ch < l.blockChannels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! sameBits (x.getSample (ch, i), y.getSample (ch, i)))
                {
                    // The %a conversion prints both values in hexadecimal floating point, so their
                    // exact bits show.
                    std::printf ("%s rate %g layout %d/%d seed %u: block %d (%d samples, a %g b %g c %g) channel %d sample %d: %a against %a\n",
                                 r.product, l.rate, l.preparedChannels, l.blockChannels, seed, block, n,
                                 (double) a, (double) b, (double) c, ch, i, (double) x.getSample (ch, i), (double) y.getSample (ch, i));
                    return false;
                }

        // difference names the first engine state field that does not match; an empty name means
        // the whole state agrees.
        const auto field = engine_state::difference (baseline, current);
        if (! field.empty())
        {
            std::printf ("%s rate %g layout %d/%d seed %u: block %d (%d samples): state %s differs\n",
                         r.product, l.rate, l.preparedChannels, l.blockChannels, seed, block, n, field.c_str());
            return false;
        }

        // done counts samples, while block counts calls, for the printed report.
        done += n;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // The first argument sets the seconds per case (20 by default); the second, when given, names
    // the one product to run.
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    bool ok = true;
    for (const auto& r : routines)
    {
        if (only != nullptr && std::strcmp (only, r.product) != 0)
            continue;
        int passed = 0, cases = 0;
        for (const auto& l : layouts)
            for (unsigned seed = 1; seed <= 2; ++seed)
            {
                ++cases;
                // Each case's seed is seed times 7919 plus the rate, e.g. seed 2 at 48000 Hz gives
                // 63838. Rates below 5000 Hz (1000 and 100) run twenty times as long: 20 seconds
                // at 100 Hz would be only 2000 samples, and 400 seconds gives 40000.
                if (runCase (r, l, seed * 7919u + (unsigned) l.rate, l.rate < 5000.0 ? seconds * 20.0 : seconds))
                    ++passed;
                else
                    ok = false;
            }
        // Each product runs 20 cases: 10 layouts with 2 seeds each.
        std::printf ("%s: %d of %d cases identical\n", r.product, passed, cases);
    }
    // Any failed case of any product run makes the exit status 1.
    return ok ? 0 : 1;
}

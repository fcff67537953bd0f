#include "VesperineEngine.h"
#include "../common/EngineStateDifference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// The routines compute their saturations and phase sines a chunk of samples at a time and let
// history writes wait to the end of a chunk when no tap can reach them. A block must still give
// exactly what the same samples give one at a time (where every chunk is one sample long), with
// the same controls: at the shortest tap distances the controls allow, at rates where the chunk
// bound falls to one sample or just above, for blocks of 1 sample, around a chunk's length and
// longer, and with resets between blocks.
namespace
{
using Routine = void (VesperineEngine::*) (juce::AudioBuffer<float>&, float, float, float);

struct Controls { float a, b, c; };

struct BoundaryCase
{
    std::string name;
    Routine routine;
    double rate;
    int preparedChannels, blockChannels;
    std::vector<Controls> controls; // one per block, cyclically
    int totalSamples;
};

void PrintTo (const BoundaryCase& bc, std::ostream* os) { *os << bc.name; }

using engine_state::sameBits;

// Loud enough to saturate, with quiet stretches.
float material (int i, int ch)
{
    const auto h = ((std::uint32_t) i * 2654435761u + (std::uint32_t) ch * 40503u);
    const float noise = (float) (h >> 8) / 16777216.0f - 0.5f;
    const float tone = std::sin ((float) i * (ch == 0 ? 0.037f : 0.051f));
    return (i / 700) % 4 == 3 ? 0.01f * noise : 1.7f * tone + noise;
}

// Block lengths used in turn: one sample, either side of a chunk, several chunks.
const int blockLengths[] = { 1, 31, 32, 33, 1, 2, 64, 97, 500, 3, 32, 1000 };

class ChunkBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P (ChunkBoundaries, BlocksEqualSampleBySampleWithResets)
{
    const auto& bc = GetParam();

    VesperineEngine blocks, samples;
    blocks.prepare (bc.rate, bc.preparedChannels);
    samples.prepare (bc.rate, bc.preparedChannels);

    juce::AudioBuffer<float> one (bc.blockChannels, 1);
    int done = 0;
    for (int k = 0; done < bc.totalSamples; ++k)
    {
        const int n = std::min (blockLengths[(size_t) k % std::size (blockLengths)], bc.totalSamples - done);
        const Controls ctl = bc.controls[(size_t) k % bc.controls.size()];

        // A reset between blocks now and then, in both engines.
        if (k % 7 == 6)
        {
            blocks.reset();
            samples.reset();
        }

        juce::AudioBuffer<float> block (bc.blockChannels, n);
        for (int ch = 0; ch < bc.blockChannels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, material (done + i, ch));

        std::vector<std::vector<float>> expected ((size_t) bc.blockChannels, std::vector<float> ((size_t) n));
        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < bc.blockChannels; ++ch)
                one.setSample (ch, 0, block.getSample (ch, i));
            (samples.*bc.routine) (one, ctl.a, ctl.b, ctl.c);
            for (int ch = 0; ch < bc.blockChannels; ++ch)
                expected[(size_t) ch][(size_t) i] = one.getSample (ch, 0);
        }

        (blocks.*bc.routine) (block, ctl.a, ctl.b, ctl.c);

        for (int ch = 0; ch < bc.blockChannels; ++ch)
        {
            const std::vector<float> actual (block.getReadPointer (ch), block.getReadPointer (ch) + n);
            ASSERT_TRUE (sameBits (expected[(size_t) ch], actual)) << "block " << k << " (" << n << " samples), channel " << ch;
        }

        const auto field = engine_state::difference (samples, blocks);
        ASSERT_TRUE (field.empty()) << field << " differs after block " << k << " (" << n << " samples)";
        done += n;
    }
}

const Routine ostrel = &VesperineEngine::processDisplacement;
const Routine brimvale = &VesperineEngine::processInverseAmbience;
const Routine tessiel = &VesperineEngine::processAttraction;
const Routine morvath = &VesperineEngine::processPersistence;
const Routine quillon = &VesperineEngine::processMemoryDegradation;

// brimvale's nearest tap is the cancelling one, one millisecond behind at b = 0: 5 samples at
// 5000 Hz (sample by sample), 6 and 9 at 6000 and 9000 Hz (chunks of 2 and 5), 36 at 36000 Hz.
// tessiel's shortest voice swings through zero delay at a = 0, b = 1 (sample by sample) and
// stays about 5 ms behind at a = 0, b = 0. morvath's nearest tap is 0.166 s behind at a = 0,
// c = 1: 4.98 samples at 30 Hz, 8.3 at 50 Hz. ostrel and quillon defer no history write.
INSTANTIATE_TEST_SUITE_P (
    Routines, ChunkBoundaries,
    ::testing::Values (
        BoundaryCase { "brimvale_5000_nearest", brimvale, 5000.0, 2, 2, { { 1.0f, 0.0f, 1.0f } }, 6000 },
        BoundaryCase { "brimvale_6000_nearest", brimvale, 6000.0, 2, 2, { { 0.7f, 0.0f, 0.5f } }, 6000 },
        BoundaryCase { "brimvale_9000_nearest", brimvale, 9000.0, 2, 2, { { 1.0f, 0.0f, 0.8f } }, 6000 },
        BoundaryCase { "brimvale_36000_nearest", brimvale, 36000.0, 2, 2, { { 1.0f, 0.0f, 1.0f } }, 6000 },
        BoundaryCase { "brimvale_48000_automated", brimvale, 48000.0, 2, 2,
                       { { 1.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 0.0f }, { 0.5f, 0.3f, 0.9f } }, 6000 },
        BoundaryCase { "brimvale_48000_mono", brimvale, 48000.0, 1, 1, { { 0.9f, 0.0f, 0.7f } }, 4000 },
        BoundaryCase { "brimvale_48000_stereo_block_mono_history", brimvale, 48000.0, 1, 2, { { 0.9f, 0.1f, 0.7f } }, 4000 },
        BoundaryCase { "tessiel_48000_orbit_through_zero", tessiel, 48000.0, 2, 2, { { 0.0f, 1.0f, 1.0f } }, 6000 },
        BoundaryCase { "tessiel_8000_shortest_voice", tessiel, 8000.0, 2, 2, { { 0.0f, 0.0f, 1.0f } }, 6000 },
        BoundaryCase { "tessiel_1000_short", tessiel, 1000.0, 2, 2, { { 0.0f, 0.0f, 0.5f } }, 6000 },
        BoundaryCase { "tessiel_44100_automated", tessiel, 44100.0, 2, 2,
                       { { 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f }, { 0.2f, 0.4f, 0.6f } }, 6000 },
        // Controls outside 0..1 (the engine does not clamp them) swing the depths negative.
        BoundaryCase { "tessiel_8000_negative_depth", tessiel, 8000.0, 2, 2, { { 0.0f, -1.0f, 1.0f } }, 6000 },
        BoundaryCase { "morvath_200_negative_depth", morvath, 200.0, 2, 2, { { 0.0f, 1.0f, -1.0f } }, 4000 },
        BoundaryCase { "tessiel_48000_mono", tessiel, 48000.0, 1, 1, { { 0.3f, 0.6f, 0.9f } }, 4000 },
        BoundaryCase { "morvath_30_nearest", morvath, 30.0, 2, 2, { { 0.0f, 1.0f, 1.0f } }, 1500 },
        BoundaryCase { "morvath_50_nearest", morvath, 50.0, 2, 2, { { 0.0f, 1.0f, 1.0f } }, 1500 },
        BoundaryCase { "morvath_200_automated", morvath, 200.0, 2, 2,
                       { { 0.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f }, { 0.4f, 0.8f, 0.5f } }, 4000 },
        BoundaryCase { "morvath_8000_stereo_block_mono_history", morvath, 8000.0, 1, 2, { { 0.0f, 1.0f, 1.0f } }, 4000 },
        BoundaryCase { "ostrel_8000_low", ostrel, 8000.0, 2, 2, { { 0.0f, 0.0f, 0.0f } }, 3000 },
        BoundaryCase { "ostrel_8000_high_automated", ostrel, 8000.0, 2, 2,
                       { { 1.0f, 1.0f, 1.0f }, { 0.0f, 1.0f, 0.5f }, { 0.6f, 0.2f, 1.0f } }, 3000 },
        BoundaryCase { "ostrel_8000_mono_block", ostrel, 8000.0, 2, 1, { { 0.5f, 0.9f, 0.8f } }, 3000 },
        BoundaryCase { "quillon_8000_busiest", quillon, 8000.0, 2, 2, { { 1.0f, 1.0f, 1.0f } }, 6000 }),
    [] (const ::testing::TestParamInfo<BoundaryCase>& p) { return p.param.name; });
} // namespace

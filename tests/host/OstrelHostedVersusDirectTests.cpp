// ostrel's module in the host against the same processor driven directly: the wrapper must hand
// the processor the host's audio and give its output back untouched.

#include "HostTestSupport.h"

#include "../../core/VesperineProcessor.h"

namespace
{
TEST (OstrelHostedVersusDirect, SameSamplesBlockAfterBlock)
{
    static_assert (VESPERINE_PRODUCT_INDEX == 2, "this test is built with ostrel's processor");

    for (const int blockSize : { 512, 100 })
    {
        SCOPED_TRACE (testing::Message() << "block size " << blockSize);

        auto hosted = loadHosted (productNamed ("ostrel").built, 44100.0, blockSize);
        ASSERT_NE (hosted, nullptr);
        hosted->setRateAndBufferSizeDetails (44100.0, blockSize);
        hosted->prepareToPlay (44100.0, blockSize);

        VesperineProcessor direct;
        ASSERT_EQ (direct.getName(), "ostrel");
        direct.setRateAndBufferSizeDetails (44100.0, blockSize);
        direct.prepareToPlay (44100.0, blockSize);

        // About two seconds of sound, long enough for the reverberation to build up.
        const int blocks = 88200 / blockSize;
        const auto fromHost = runBlocks (*hosted, blocks, blockSize);
        const auto fromDirect = runBlocks (direct, blocks, blockSize);

        ASSERT_EQ (fromHost.getNumSamples(), fromDirect.getNumSamples());

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < fromHost.getNumSamples(); ++i)
                ASSERT_EQ (fromHost.getSample (channel, i), fromDirect.getSample (channel, i))
                    << "channel " << channel << " sample " << i;

        hosted->releaseResources();
    }
}
}

#include "VesperineEngine.h"

// Binds `process` to the routine of the build's product (VESPERINE_PRODUCT_INDEX); each
// product module compiles only its own routine's source.
void VesperineEngine::process (juce::AudioBuffer<float>& buffer, float p1, float p2, float p3)
{
#if VESPERINE_PRODUCT_INDEX == 0
    processPersistence (buffer, p1, p2, p3);
#elif VESPERINE_PRODUCT_INDEX == 1
    processMemoryDegradation (buffer, p1, p2, p3);
#elif VESPERINE_PRODUCT_INDEX == 2
    processDisplacement (buffer, p1, p2, p3);
#elif VESPERINE_PRODUCT_INDEX == 3
    processAttraction (buffer, p1, p2, p3);
#elif VESPERINE_PRODUCT_INDEX == 4
    processInverseAmbience (buffer, p1, p2, p3);
#else
 #error "VESPERINE_PRODUCT_INDEX must be 0..4"
#endif
}

#include "VesperineEngine.h"

void VesperineEngine::processDisplacement (juce::AudioBuffer<float>&, float, float, float)
{
}

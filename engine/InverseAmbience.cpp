#include "VesperineEngine.h"

void VesperineEngine::processInverseAmbience (juce::AudioBuffer<float>&, float, float, float)
{
}

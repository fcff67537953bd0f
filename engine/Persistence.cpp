#include "VesperineEngine.h"

void VesperineEngine::processPersistence (juce::AudioBuffer<float>&, float, float, float)
{
}

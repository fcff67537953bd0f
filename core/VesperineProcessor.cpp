#include "VesperineProcessor.h"
#include "FactoryPresets.h"

#include <algorithm>

namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        const auto& info = getProductInfo();
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (int i = 0; i < 3; ++i)
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { "p" + juce::String (i + 1), 1 },
                juce::String (info.controlNames[i]),
                juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                0.45f));

        return layout;
    }
}

VesperineProcessor::VesperineProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Vesperine", createParameterLayout())
{
    applyFactoryPreset (0);
}

VesperineProcessor::~VesperineProcessor() = default;

const juce::String VesperineProcessor::getName() const { return getProductInfo().name; }

void VesperineProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::ignoreUnused (sampleRate, maximumExpectedSamplesPerBlock);
}

void VesperineProcessor::releaseResources() {}

void VesperineProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ignoreUnused (buffer);
}

double VesperineProcessor::getTailLengthSeconds() const { return 8.0; }
bool VesperineProcessor::acceptsMidi() const { return false; }
bool VesperineProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VesperineProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VesperineProcessor::hasEditor() const { return true; }

int VesperineProcessor::getNumPrograms() { return 8; }
int VesperineProcessor::getCurrentProgram() { return currentProgram; }

void VesperineProcessor::setCurrentProgram (int index)
{
    currentProgram = std::clamp (index, 0, 7);
    applyFactoryPreset (currentProgram);
}

const juce::String VesperineProcessor::getProgramName (int index)
{
    return getProductInfo().presetNames[std::clamp (index, 0, 7)];
}

void VesperineProcessor::changeProgramName (int, const juce::String&) {}

void VesperineProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ignoreUnused (destData);
}

void VesperineProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::ignoreUnused (data, sizeInBytes);
}

bool VesperineProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void VesperineProcessor::applyFactoryPreset (int index)
{
    const auto k = (size_t) std::clamp (index, 0, 7);

    for (int i = 0; i < 3; ++i)
        if (auto* parameter = parameters.getParameter ("p" + juce::String (i + 1)))
            parameter->setValueNotifyingHost (factoryPresetValues[k][(size_t) i]);

    transitionRequested.exchange (true);
}

juce::File VesperineProcessor::getUserPresetDirectory() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvane Audio")
        .getChildFile ("Vesperine")
        .getChildFile ("User Presets")
        .getChildFile (juce::File::createLegalFileName (getName()));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VesperineProcessor();
}

#pragma once

#include "../engine/VesperineEngine.h"
#include "ProductInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// Stages of the click-free preset change.
enum TransitionStage : int
{
    idle = 0,
    fadingToDry = 1,
    holdingDry = 2,
    fadingBack = 3
};

// The plug-in's audio processor: buses, the three parameters and their state tree, the engine,
// the meters, the randomiser's generator and the per-block frame around the engine.
class VesperineProcessor : public juce::AudioProcessor,
                           public juce::VST3ClientExtensions
{
public:
    VesperineProcessor();
    ~VesperineProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The host's component handler, which the library's VST3 wrapper may hand over.
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    // Writes a factory preset's values into the parameters and requests the transition.
    void applyFactoryPreset (int index);

    // The product's user preset folder; neither creates it nor looks at the disk.
    juce::File getUserPresetDirectory() const;

    // Makes a restored or loaded state tree the live parameter state, whole. A parameter that
    // the tree does not name keeps its current value.
    void replaceParameterState (juce::ValueTree newState);

    juce::AudioProcessorValueTreeState parameters;
    VesperineEngine engine;
    // Atomic: a host may change the program from any of its threads.
    std::atomic<int> currentProgram { 0 };
    std::atomic<float> inputLevels[2] { 0.0f, 0.0f };
    std::atomic<float> outputLevels[2] { 0.0f, 0.0f };
    juce::Random random { 0x4b57594c };
    float outputGain = 1.0f;
    double currentSampleRate = 44100.0;
    float smoothedValues[3] { 0.45f, 0.45f, 0.45f };
    bool smoothersPrimed = false;
    juce::AudioBuffer<float> dryBuffer;
    int transitionStage = idle;
    std::atomic<bool> transitionRequested { false };
    int transitionSamplesLeft = 0;
    int transitionLength = 1;
    bool engineResetPending = false;

private:
    // The host's component handler, for a program change that arrives off the message thread.
    struct HostLink;
    std::shared_ptr<HostLink> hostLink;
    // Sends the preset's values to the host as its edits and requests the transition; false,
    // with nothing done, when the host gave no handler.
    bool sendPresetToHost (int program);
    // Sends the values to the host as its edits; false, with nothing sent, when the host gave no
    // handler. A refused edit is written into the parameter when asked to.
    bool sendEditsToHost (const float (&values)[3], bool writeRefusedValues);
    // A host program change has reached the host as its edits (sent here or by the wrapper).
    std::atomic<bool> presetSentToHost { false };
    // Tells the host the current values from the message thread.
    void tellHostTheValuesLater();
    // Puts the engine back to its never-prepared state.
    void makeEngineUnprepared();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperineProcessor)
};

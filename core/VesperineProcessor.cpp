#include "VesperineProcessor.h"
#include "FactoryPresets.h"
#include "InputGuards.h"
#include "OutputStage.h"
#include "StateReader.h"
#include "../editor/VesperineEditor.h"
#include "../vst3/Vst3Sdk.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        const auto& info = getProductInfo();
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        // The library's own clamp into the range, except that a value that is not a number
        // (which passes its comparisons) is stored as the range's start: a NaN from the host
        // never sits in the parameter, where the host and the knob would read it back.
        const juce::NormalisableRange<float> range (
            0.0f, 1.0f,
            [] (float start, float end, float proportion) { return start + (end - start) * proportion; },
            [] (float start, float end, float v) { return (v - start) / (end - start); },
            [] (float start, float end, float v) { return (! (v > start) || end <= start) ? start : (v >= end ? end : v); });

        for (int i = 0; i < 3; ++i)
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { "p" + juce::String (i + 1), 1 },
                juce::String (info.controlNames[i]),
                range,
                0.45f));

        return layout;
    }

    constexpr double glideSeconds = 0.16;
    constexpr double fadeToDrySeconds = 0.025;
    constexpr double holdDrySeconds = 0.095;
    constexpr double fadeBackSeconds = 0.075;

    int stageLength (double sampleRate, double seconds) noexcept
    {
        return std::max (1, (int) std::round (sampleRate * seconds));
    }

    float currentValue (const juce::AudioProcessorValueTreeState& state, const char* id) noexcept
    {
        // The look-up by a literal identifier neither locks nor allocates. A host may write
        // any float into a parameter; what is not a number reads as 0.
        if (auto* value = state.getRawParameterValue (id))
            return input_guards::finiteOrZero (value->load());

        return 0.0f;
    }

    bool isParameterId (const juce::var& id)
    {
        const auto text = id.toString();
        return text == "p1" || text == "p2" || text == "p3";
    }

    // A parameter's "value" that does not read as a finite number reads as 0; one beyond the
    // float range is clamped here already, as the library would clamp it after narrowing. A
    // text with an exponent too long for the library's number reader is zero or infinite, and
    // one behind a blank that is not ASCII reads differently from locale to locale, so both
    // read as 0 too, before the library ever reads them.
    void makeParameterValuesFinite (juce::ValueTree& state)
    {
        for (auto child : state)
        {
            if (! isParameterId (child.getProperty ("id")) || ! child.hasProperty ("value"))
                continue;

            const auto& stored = child.getProperty ("value");

            if (stored.isString() && ! state_reader::isSafeNumberText (stored.toString()))
            {
                child.setProperty ("value", 0.0, nullptr);
                continue;
            }

            const auto value = (double) stored;

            if (! std::isfinite (value))
                child.setProperty ("value", 0.0, nullptr);
            else if (std::abs (value) > (double) FLT_MAX)
                child.setProperty ("value", value < 0.0 ? 0.0 : 1.0, nullptr);
        }
    }

    // From a thousandth of a sample a second, far below any audio rate and far above the tiny
    // rates at which the routines' phase steps overflow, up to rates whose buffers would still
    // fit in memory; NaN fails both tests.
    bool isUsableSampleRate (double sampleRate) noexcept
    {
        return sampleRate >= 0.001 && sampleRate <= 1536000.0;
    }
}

// The host's component handler, and the owner for the messages that carry an update to the
// message thread: a message delivered after the processor has gone finds no owner.
struct VesperineProcessor::HostLink
{
    std::mutex lock;
    VesperineProcessor* owner = nullptr;
    Steinberg::Vst::IComponentHandler* handler = nullptr;
};

VesperineProcessor::VesperineProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Vesperine", createParameterLayout())
{
    hostLink = std::make_shared<HostLink>();
    hostLink->owner = this;

    applyFactoryPreset (0);
}

VesperineProcessor::~VesperineProcessor()
{
    // Waits for an update that is running on the message thread right now.
    const std::lock_guard<std::mutex> guard (hostLink->lock);
    hostLink->owner = nullptr;

    if (hostLink->handler != nullptr)
        hostLink->handler->release();

    hostLink->handler = nullptr;
}

const juce::String VesperineProcessor::getName() const { return getProductInfo().name; }

// A prepare whose memory cannot be had (a host may announce blocks of 2^31 - 1 samples) leaves
// the instance unprepared, as an unusable rate does, with its dry buffer released.
void VesperineProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
try
{
    if (! isUsableSampleRate (sampleRate))
    {
        // No rate to size the engine for.
        makeEngineUnprepared();
        return;
    }

    currentSampleRate = sampleRate;
    engine.prepare (sampleRate, getTotalNumOutputChannels());

    outputLevels[1].exchange (0.0f);
    outputLevels[0].exchange (0.0f);
    inputLevels[1].exchange (0.0f);
    inputLevels[0].exchange (0.0f);

    outputGain = 1.0f;

    dryBuffer.setSize (std::max (1, getTotalNumInputChannels()),
                       std::max (1, maximumExpectedSamplesPerBlock),
                       false, false, true);

    transitionRequested.exchange (false);
    transitionStage = idle;
    transitionSamplesLeft = 0;
    transitionLength = 1;
    engineResetPending = false;

    smoothedValues[0] = currentValue (parameters, "p1");
    smoothedValues[1] = currentValue (parameters, "p2");
    smoothedValues[2] = currentValue (parameters, "p3");
    smoothersPrimed = true;
}
catch (const std::bad_alloc&)
{
    makeEngineUnprepared();
    dryBuffer = juce::AudioBuffer<float>();
}

void VesperineProcessor::makeEngineUnprepared()
{
    // The engine's never-prepared state, in which it leaves every block as it is, until a
    // prepare succeeds.
    engine.~VesperineEngine();
    new (&engine) VesperineEngine();
}

void VesperineProcessor::releaseResources() {}

void VesperineProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace output_stage;

    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);

    // Output channels that have no input get silence (none with the layouts we accept).
    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, n);

    // From here on the engine, the meters and the dry copy see only finite samples.
    const bool beyondEngineLimit = input_guards::zeroNonFiniteSamples (buffer);

    // Grows only for a block longer or wider than prepareToPlay announced.
    dryBuffer.makeCopyOf (buffer, true);

    if (transitionRequested.exchange (false))
    {
        transitionStage = fadingToDry;
        transitionLength = transitionSamplesLeft = stageLength (currentSampleRate, fadeToDrySeconds);
        engineResetPending = true;
    }

    // Input peaks (meters) and RMS.
    float sumSquares = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        float peak = 0.0f;

        for (int j = 0; j < n; ++j)
        {
            peak = std::max (peak, std::abs (x[j]));
            sumSquares += x[j] * x[j];
        }

        inputLevels[ch].exchange (meterStep (inputLevels[ch].load(), peak));
    }

    const float inRms = std::sqrt (sumSquares / (float) std::max (1, numChannels * n));

    const float targets[3] = { currentValue (parameters, "p1"),
                               currentValue (parameters, "p2"),
                               currentValue (parameters, "p3") };

    if (! smoothersPrimed)
    {
        std::copy (targets, targets + 3, smoothedValues);
        smoothersPrimed = true;
    }

    if (transitionStage == holdingDry && engineResetPending)
    {
        // First block inside the dry hold: jump to the new values from a silent engine.
        std::copy (targets, targets + 3, smoothedValues);
        engine.reset();
        engineResetPending = false;
    }
    else if (transitionStage != fadingToDry)
    {
        // While fading to dry the engine keeps the old values, so the fade stays clean.
        const float T = (float) (std::max (currentSampleRate, 1.0) * glideSeconds);
        const float k = 1.0f - std::exp (-(float) n / T);

        for (int i = 0; i < 3; ++i)
            smoothedValues[i] = smoothedValues[i] + (targets[i] - smoothedValues[i]) * k;
    }

    // The dry copy and the meters keep huge finite samples as they are (the output stage takes
    // any finite value); the engine gets them at its limit.
    if (beyondEngineLimit)
        input_guards::limitSamples (buffer);

    engine.process (buffer, smoothedValues[0], smoothedValues[1], smoothedValues[2]);

    float outPeak = 0.0f;
    sumSquares = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* y = buffer.getReadPointer (ch);

        for (int j = 0; j < n; ++j)
        {
            outPeak = std::max (outPeak, std::abs (y[j]));
            sumSquares += y[j] * y[j];
        }
    }

    const float outRms = std::sqrt (sumSquares / (float) std::max (1, numChannels * n));

    const float A = outputGain;
    const float D = gainStep (A, loudnessGain (inRms, outRms, outPeak), currentSampleRate, n);

    float* out[2] = { nullptr, nullptr };
    const float* dry[2] = { nullptr, nullptr };
    float outPeaks[2] = { 0.0f, 0.0f };

    for (int ch = 0; ch < numChannels; ++ch)
    {
        out[ch] = buffer.getWritePointer (ch);
        dry[ch] = dryBuffer.getReadPointer (ch);
    }

    for (int j = 0; j < n; ++j)
    {
        const float r = n > 1 ? (float) j / (float) (n - 1) : 1.0f;
        const float gain = A + (D - A) * r;

        float fraction = 1.0f;

        if (transitionStage == fadingToDry)
            fraction = (float) transitionSamplesLeft / (float) std::max (1, transitionLength);
        else if (transitionStage == holdingDry)
            fraction = 0.0f;
        else if (transitionStage == fadingBack)
            fraction = 1.0f - (float) transitionSamplesLeft / (float) std::max (1, transitionLength);

        const float w = crossfadeWeight (fraction);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float wet = softClip (gain, out[ch][j]);
            const float d = dry[ch][j];
            const float y = softCeiling (d + (wet - d) * w);

            out[ch][j] = y;
            outPeaks[ch] = std::max (outPeaks[ch], std::abs (y));
        }

        if (transitionStage != idle && --transitionSamplesLeft <= 0)
        {
            // The next sample already belongs to the next stage.
            if (transitionStage == fadingToDry)
            {
                transitionStage = holdingDry;
                transitionLength = transitionSamplesLeft = stageLength (currentSampleRate, holdDrySeconds);
            }
            else if (transitionStage == holdingDry)
            {
                transitionStage = fadingBack;
                transitionLength = transitionSamplesLeft = stageLength (currentSampleRate, fadeBackSeconds);
            }
            else
            {
                transitionStage = idle;
                transitionSamplesLeft = 0;
                transitionLength = 1;
            }
        }
    }

    outputGain = D;

    for (int ch = 0; ch < numChannels; ++ch)
        outputLevels[ch].exchange (meterStep (outputLevels[ch].load(), outPeaks[ch]));
}

double VesperineProcessor::getTailLengthSeconds() const { return 8.0; }
bool VesperineProcessor::acceptsMidi() const { return false; }
bool VesperineProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VesperineProcessor::createEditor()
{
    return new VesperineEditor (*this);
}

bool VesperineProcessor::hasEditor() const { return true; }

int VesperineProcessor::getNumPrograms() { return 8; }
// The host sees the restored number clamped into the program list: the library's wrapper turns a
// number outside it into a program change of its own (and a huge one into an undefined
// conversion), which would overwrite the values just restored. The number itself stays in
// currentProgram and is saved again.
int VesperineProcessor::getCurrentProgram() { return std::clamp (currentProgram.load(), 0, 7); }

void VesperineProcessor::setCurrentProgram (int index)
{
    const int program = std::clamp (index, 0, 7);
    currentProgram = program;

    // On the message thread the library's wrapper passes each new value on to the host as an
    // edit at once. Off that thread it would only queue the values and hand them to the host
    // with the next processed block, over whatever the host set or restored in between; so
    // there the host is sent the preset as its own edits and its answer sets the parameters.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (! onMessageThread && sendPresetToHost (program))
    {
        presetSentToHost = true;
        return;
    }

    applyFactoryPreset (program);
    presetSentToHost = onMessageThread;

    if (! onMessageThread)
        tellHostTheValuesLater();
}

bool VesperineProcessor::sendPresetToHost (int program)
{
    const float values[3] = { factoryPresetValues[(size_t) program][0],
                              factoryPresetValues[(size_t) program][1],
                              factoryPresetValues[(size_t) program][2] };

    if (! sendEditsToHost (values, true))
        return false;

    transitionRequested.exchange (true);
    return true;
}

bool VesperineProcessor::sendEditsToHost (const float (&values)[3], bool writeRefusedValues)
{
    Steinberg::Vst::IComponentHandler* handler = nullptr;

    {
        const std::lock_guard<std::mutex> guard (hostLink->lock);

        if ((handler = hostLink->handler) != nullptr)
            handler->addRef();
    }

    if (handler == nullptr)
        return false;

    for (int i = 0; i < 3; ++i)
    {
        const auto id = "p" + juce::String (i + 1);

        // The identifier the wrapper gives the parameter: its text's hash, top bit clear.
        const auto vstId = (Steinberg::Vst::ParamID) (id.hashCode() & 0x7fffffff);

        handler->beginEdit (vstId);
        const auto taken = handler->performEdit (vstId, (double) values[i]);
        handler->endEdit (vstId);

        // A host that refuses the edit would never bring the value back: it is written here,
        // and reaches such a host, if at all, the library's way.
        if (taken != Steinberg::kResultOk && writeRefusedValues)
            if (auto* parameter = parameters.getParameter (id))
                parameter->setValueNotifyingHost (values[i]);
    }

    handler->release();
    return true;
}

void VesperineProcessor::tellHostTheValuesLater()
{
    // Without the host's handler only the message thread reaches the host: there the wrapper
    // passes each value on as a gesture with one edit.
    juce::MessageManager::callAsync ([link = hostLink]
    {
        const std::lock_guard<std::mutex> guard (link->lock);

        if (link->owner == nullptr)
            return;

        for (const char* id : { "p1", "p2", "p3" })
            if (auto* parameter = link->owner->parameters.getParameter (id))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->getValue());
                parameter->endChangeGesture();
            }
    });
}

void VesperineProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    Steinberg::Vst::IComponentHandler* found = nullptr;

    if (handler != nullptr)
        if (handler->queryInterface (Steinberg::Vst::IComponentHandler_iid, (void**) &found) != Steinberg::kResultOk)
            found = nullptr;

    const std::lock_guard<std::mutex> guard (hostLink->lock);

    if (hostLink->handler != nullptr)
        hostLink->handler->release();

    hostLink->handler = found;
}

const juce::String VesperineProcessor::getProgramName (int index)
{
    return getProductInfo().presetNames[std::clamp (index, 0, 7)];
}

void VesperineProcessor::changeProgramName (int, const juce::String&) {}

void VesperineProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("program", currentProgram.load(), nullptr);
    makeParameterValuesFinite (state);

    if (state.isValid())
        if (auto xml = state.createXml())
            copyXmlToBinary (*xml, destData);
}

void VesperineProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto state = state_reader::readHostStateBlock (data, sizeInBytes);

    if (! state.isValid())
        return;

    // A host that changed the program just before keeps the preset's values as its own edits
    // until its next block, and then hands them to the plug-in over this state; a host may also
    // hand its controller the values it last edited after the restore, before it reads the new
    // ones. So the restored values reach the host as its edits, after the preset's: while no
    // block has taken the transition the program change requested, and whenever the restore
    // changed a value. The flag is read before the restore: a block that runs during it finds
    // the host's edits still to come.
    const bool presetStillQueued = presetSentToHost && transitionRequested.load();
    presetSentToHost = presetStillQueued;
    const float before[3] = { currentValue (parameters, "p1"),
                              currentValue (parameters, "p2"),
                              currentValue (parameters, "p3") };

    replaceParameterState (state);
    currentProgram = state_reader::readIntegerText (state.getProperty ("program").toString());

    const float restored[3] = { currentValue (parameters, "p1"),
                                currentValue (parameters, "p2"),
                                currentValue (parameters, "p3") };

    if (presetStillQueued || ! std::equal (before, before + 3, restored))
        sendEditsToHost (restored, false);
}

void VesperineProcessor::replaceParameterState (juce::ValueTree newState)
{
    makeParameterValuesFinite (newState);

    // A parameter that the new tree does not name gets a child holding its current value,
    // appended after the others, before the parameters are bound to the tree; the library
    // would otherwise bind it to an empty child and reset it to its default.
    state_reader::appendUnnamedParameters (newState, [this] (const char* id) { return currentValue (parameters, id); });

    parameters.replaceState (newState);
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

/*
 * Builds each instance from its scene state, parameters, drag handler, renderer link and saved
 * state. The scene is wired to the drag handler and to the link before the first source starts. A
 * timer shared by all instances of the process calls network_tick on each registered instance.
 * Audio passes through unchanged. Save and load failures go to the log and a warning instead of
 * the host, and track renames and loaded states reach the editor through the display slot.
 */
#include "DSP/PluginProcessor.h"

#include "DSP/HostTrackProperties.h"
#include "Model/AppProperties.h"
#include "Model/ExternalText.h"
#include "Network/RendererAddressOverride.h"
#include "UI/PluginEditor.h"

#include <sentry_juce/sentry_juce.h>

#include <algorithm>
#include <limits>

//==============================================================================
ZorvanePlugAudioProcessor::NetworkUpdateThread::NetworkUpdateThread()
{
    // Fires every 20 ms for as long as any instance holds the shared timer object.
    startTimer (20);
}

ZorvanePlugAudioProcessor::NetworkUpdateThread::~NetworkUpdateThread()
{
    stopTimer();
}

void ZorvanePlugAudioProcessor::NetworkUpdateThread::timerCallback()
{
    // Visits each registered processor in turn; each instance adds itself at the end of its
    // constructor and removes itself in its destructor.
    instances.call ([] (ZorvanePlugAudioProcessor& processor) { processor.network_tick(); });
}

//==============================================================================
ZorvanePlugAudioProcessor::ZorvanePlugAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameter_tree (*this, nullptr, "STATE", SourceParameters::create_layout())
{
    // The scene reaches the drag handler through this pointer, and the link's client through the
    // function below, which asks the link again at each call.
    scene.own_source_drags = &own_source_drag;
    scene.renderer = [this] { return std::shared_ptr<SceneState::Drag_target> (link.copy_client()); };

    // The source and its channel exist before the instance joins the shared tick.
    start_new_source();
    network_update_thread->instances.add (this);
}

ZorvanePlugAudioProcessor::~ZorvanePlugAudioProcessor()
{
    // Gives back one use of the current own channel, then leaves the tick list so no later tick
    // reaches this instance.
    release_channel (scene.own_channel());
    network_update_thread->instances.remove (this);
    // Closes the connection and stops the client's threads; nothing more is sent.
    link.disconnect();
}

void ZorvanePlugAudioProcessor::start_new_source()
{
    // Counts a use of the lowest free channel, or of channel 0 when all 256 are taken.
    const auto channel = ChannelTable::claim_first_free();

    kx::model::zorvane::Colour colour;
    // A random hue at saturation 0.25 and full brightness gives a pale colour: hue 0 gives red
    // 1.0, with green and blue near 0.75.
    const auto hue = juce::Random::getSystemRandom().nextFloat();
    HostTrackProperties::set_colour (colour, juce::Colour (hue, 0.25f, 1.0f, static_cast<juce::uint8> (255)));

    kx::model::zorvaneplug::End_point end_point;
    // The renderer's address comes from the user setting and falls back to the local machine; the
    // port is fixed.
    end_point.host = kx::AppProperties::getInstance()
                         ->getUserSettings()
                         ->getValue ("default_renderer_ip", "127.0.0.1")
                         .toStdString();
    end_point.port = 1528;

    // Channel 4, for example, starts with the name "05 ".
    scene.start_new_source (channel, ChannelTable::make_default_name (channel), colour, end_point);
}

void ZorvanePlugAudioProcessor::set_shared_renderer_ip (const std::string& ip)
{
    RendererAddressOverride::set (ip);
}

std::string ZorvanePlugAudioProcessor::get_shared_renderer_ip()
{
    return RendererAddressOverride::get();
}

//==============================================================================
const juce::String ZorvanePlugAudioProcessor::getName() const
{
    return "ZORV";
}

void ZorvanePlugAudioProcessor::prepareToPlay (double, int) {}

void ZorvanePlugAudioProcessor::releaseResources() {}

void ZorvanePlugAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The renderer makes the sound; the track's audio passes through untouched.
    const auto num_samples = buffer.getNumSamples();
    // Clears the output channels beyond the inputs, limited to the channels the buffer holds. With
    // this stereo-in, stereo-out layout, no channel is cleared.
    const auto last_output = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (auto channel = getTotalNumInputChannels(); channel < last_output; ++channel)
        buffer.clear (channel, 0, num_samples);
}

double ZorvanePlugAudioProcessor::getTailLengthSeconds() const
{
    // Endless: the framework's wrappers pass infinity on as "infinite tail", whereas the
    // largest finite value overflows to "no tail" once multiplied by the sample rate.
    return std::numeric_limits<double>::infinity();
}

bool ZorvanePlugAudioProcessor::acceptsMidi() const
{
    return false;
}

bool ZorvanePlugAudioProcessor::producesMidi() const
{
    return false;
}

bool ZorvanePlugAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* ZorvanePlugAudioProcessor::createEditor()
{
    // The framework owns and deletes the returned editor.
    return new PluginEditor (*this);
}

bool ZorvanePlugAudioProcessor::hasEditor() const
{
    return true;
}

// One program at index 0 with an empty name; selecting or renaming programs does nothing.
int ZorvanePlugAudioProcessor::getNumPrograms()
{
    return 1;
}

int ZorvanePlugAudioProcessor::getCurrentProgram()
{
    return 0;
}

void ZorvanePlugAudioProcessor::setCurrentProgram (int) {}

const juce::String ZorvanePlugAudioProcessor::getProgramName (int)
{
    return {};
}

void ZorvanePlugAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void ZorvanePlugAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Failures are caught so that no exception reaches the host; they are logged and shown
    // instead.
    try
    {
        saved_state.save (destData);
    }
    catch (const std::exception& e)
    {
        report_failure (TRANS ("Failed to save Plugin State"), TRANS ("Failed to save Plugin State, reason:\n RSN"), e);
    }
}

void ZorvanePlugAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        saved_state.load (data, sizeInBytes);
    }
    catch (const std::exception& e)
    {
        report_failure (TRANS ("Failed to load Plugin State"), TRANS ("Failed to load Plugin State, reson:\n RSN"), e);
        // After a failed load, the editor is not refreshed and connect_to_renderer is not called.
        return;
    }

    // Only reaches an attached editor; connect_to_renderer runs whether or not an editor is open.
    editor.call ([] (EditorDisplay& display) { display.show_loaded_state(); });
    link.connect_to_renderer();
}

void ZorvanePlugAudioProcessor::report_failure (const juce::String& title,
                                                const juce::String& message,
                                                const std::exception& failure)
{
    // The reader's texts may quote the host's bytes.
    const auto reason = kx::model::external_text::to_juce_string (failure.what());
    // Headless hosts show no alert: the log is where the user finds out why.
    juce::Logger::writeToLog (title + ": " + reason.replaceCharacters ("\r\n", "  "));
    // With the reason "bad header", "reason:\n RSN" reads "reason:\n bad header". The log line
    // instead turns each CR or LF into a space.
    show_warning (title, message.replace ("RSN", reason));
}

void ZorvanePlugAudioProcessor::show_warning (const juce::String& title, const juce::String& message)
{
    // A set handler takes the warning in place of the alert window.
    if (warning_handler)
    {
        warning_handler (title, message);
        return;
    }

    // Hosts save and load on threads of their own; the alert shows on the message thread.
    alerts.show (title, message);
}

void ZorvanePlugAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // The scene applies the name and colour under its state lock and returns the source name from
    // before and after.
    const auto [name_before, name_after] = scene.apply_track_properties (properties.name, properties.colour);
    // Outside the state lock: the editor shows it on the message thread, which may itself
    // be waiting for the state lock.
    if (name_after != name_before)
        editor.call ([&] (EditorDisplay& display) { display.set_source_name (name_after.c_str()); });
}

//==============================================================================
juce::int32 ZorvanePlugAudioProcessor::getAAXPluginIDForMainBusConfig (const juce::AudioChannelSet& mainInputLayout,
                                                                       const juce::AudioChannelSet& mainOutputLayout,
                                                                       bool idForAudioSuite) const
{
    // The ID is derived from the input layout alone, which is expected to equal the output layout.
    jassert (mainInputLayout == mainOutputLayout);

    // The AAX stem-format numbering, mono and disabled sharing index 0.
    const juce::AudioChannelSet layouts[] = { juce::AudioChannelSet::disabled(),
                                              juce::AudioChannelSet::mono(),
                                              juce::AudioChannelSet::stereo(),
                                              juce::AudioChannelSet::createLCR(),
                                              juce::AudioChannelSet::createLCRS(),
                                              juce::AudioChannelSet::quadraphonic(),
                                              juce::AudioChannelSet::create5point0(),
                                              juce::AudioChannelSet::create5point1(),
                                              juce::AudioChannelSet::create6point0(),
                                              juce::AudioChannelSet::create6point1(),
                                              juce::AudioChannelSet::create7point0SDDS(),
                                              juce::AudioChannelSet::create7point1SDDS(),
                                              juce::AudioChannelSet::create7point0(),
                                              juce::AudioChannelSet::create7point1() };

    // The index is the layout's position minus one, floored at 0: disabled and mono give 0, stereo
    // gives 1 and 7.1 gives 12. A layout not in the list asserts and keeps 0.
    int index = 0;
    const auto* found = std::find (std::begin (layouts), std::end (layouts), mainInputLayout);
    if (found == std::end (layouts))
        jassertfalse;
    else
        index = juce::jmax (0, static_cast<int> (found - std::begin (layouts)) - 1);

    // A stereo ID outside AudioSuite is therefore the 'jcaa' base plus 1.
    const juce::int32 base = idForAudioSuite ? 0x6A796161 /* 'jyaa' */ : 0x6A636161 /* 'jcaa' */;
    return base + index;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The crash reporter is ready before the first processor exists.
    if (auto* sentry = Sentry::getInstance())
        sentry->init (ZORV_CRASH_DSN,
                      ZORV_CRASH_ORGANIZATION_SLUG,
                      ZORV_CRASH_PROJECT_SLUG,
                      false,
                      kx::AppProperties::make_options());

    // The host owns the returned processor.
    return new ZorvanePlugAudioProcessor();
}

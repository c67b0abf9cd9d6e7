#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a slider or a switch button in step with a parameter, as the framework's attachments
// do, except that the control shows the value the parameter holds, read when it reports a
// change. The framework's attachments show the value a host passed in its call, which may be
// one the parameter refused (not a number): it would reach the control and the log.
class ParameterControlAttachment : private juce::AudioProcessorParameter::Listener,
                                   private juce::Slider::Listener,
                                   private juce::Button::Listener,
                                   private juce::AsyncUpdater
{
public:
    ParameterControlAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ParameterControlAttachment (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ParameterControlAttachment() override;

private:
    ParameterControlAttachment (juce::RangedAudioParameter& parameter, juce::Slider* slider, juce::Button* button);

    void follow_parameter_range();
    void show_parameter();
    void set_parameter (float value, bool whole_gesture);

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { show_parameter(); }

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;

    juce::RangedAudioParameter& parameter;
    juce::Slider* const slider;
    juce::Button* const button;
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE (ParameterControlAttachment)
};

/*
 * Binds one RangedAudioParameter to either a slider or a toggle button, in both directions.
 * Control changes go through set_parameter, which converts to the parameter's 0..1 value and
 * notifies the host. Parameter changes arrive in parameterValueChanged, which shows the stored
 * value at once on the message thread and otherwise through the async update. The showing flag is
 * raised while show_parameter moves the control, so that the control's own callbacks do not write
 * the value back. The public constructors make exactly one of slider and button non-null.
 */
#include "UI/ParameterControlAttachment.h"

ParameterControlAttachment::ParameterControlAttachment (juce::RangedAudioParameter& parameter_to_use,
                                                        juce::Slider& slider_to_use)
    : ParameterControlAttachment (parameter_to_use, &slider_to_use, nullptr)
{
}

ParameterControlAttachment::ParameterControlAttachment (juce::RangedAudioParameter& parameter_to_use,
                                                        juce::Button& button_to_use)
    : ParameterControlAttachment (parameter_to_use, nullptr, &button_to_use)
{
}

ParameterControlAttachment::ParameterControlAttachment (juce::RangedAudioParameter& parameter_to_use,
                                                        juce::Slider* slider_to_use,
                                                        juce::Button* button_to_use)
    : parameter (parameter_to_use), slider (slider_to_use), button (button_to_use)
{
    // The slider takes the parameter's range and text conversion before show_parameter sets its
    // value, so the value lands in the right range.
    if (slider != nullptr)
        follow_parameter_range();
    show_parameter();
    if (slider != nullptr)
    {
        // valueChanged is the slider's own virtual hook, called once for the initial value. The
        // slider listener is added only afterwards, so this call never reaches sliderValueChanged.
        slider->valueChanged();
        slider->addListener (this);
    }
    else
    {
        button->addListener (this);
    }
    // Registered last, and removed first in the destructor, so a parameter change never reaches an
    // attachment whose control listener is not yet set up or already removed.
    parameter.addListener (this);
}

ParameterControlAttachment::~ParameterControlAttachment()
{
    parameter.removeListener (this);
    // Drops an update queued by another thread before removeListener, which would otherwise call
    // show_parameter after the attachment is gone.
    cancelPendingUpdate();
    if (slider != nullptr)
        slider->removeListener (this);
    else
        button->removeListener (this);
}

void ParameterControlAttachment::follow_parameter_range()
{
    auto& p = parameter;
    // Typed text is parsed by the parameter into 0..1 and mapped back to the slider's real range.
    // The text box shows the parameter's own text for a value.
    slider->valueFromTextFunction = [&p] (const juce::String& text)
    { return static_cast<double> (p.convertFrom0to1 (p.getValueForText (text))); };
    slider->textFromValueFunction = [&p] (double value)
    { return p.getText (p.convertTo0to1 (static_cast<float> (value)), 0); };
    // A double click returns the slider to the parameter's default, converted from normalised to
    // real.
    slider->setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider's own range (it may be narrowed) over the parameter's mapping.
    const auto range = p.getNormalisableRange();
    // over copies the parameter's range, with its interval, skew and mapping functions, and gives
    // it new ends. A slider narrowed to start..end therefore still follows the parameter's curve
    // between them.
    const auto over = [range] (double start, double end)
    {
        auto within = range;
        within.start = static_cast<float> (start);
        within.end = static_cast<float> (end);
        return within;
    };
    // Each lambda receives the slider range's current start and end, so a later narrowing of the
    // slider still maps through the parameter's curve. Values pass through float, the parameter's
    // own precision.
    juce::NormalisableRange<double> slider_range {
        static_cast<double> (range.start),
        static_cast<double> (range.end),
        [over] (double start, double end, double normalised)
        { return static_cast<double> (over (start, end).convertFrom0to1 (static_cast<float> (normalised))); },
        [over] (double start, double end, double value)
        { return static_cast<double> (over (start, end).convertTo0to1 (static_cast<float> (value))); },
        [over] (double start, double end, double value)
        { return static_cast<double> (over (start, end).snapToLegalValue (static_cast<float> (value))); }
    };
    // Copies the step and skew fields so that the slider range reports the same values as the
    // parameter; the lambdas do the actual mapping.
    slider_range.interval = range.interval;
    slider_range.skew = range.skew;
    slider_range.symmetricSkew = range.symmetricSkew;
    slider->setNormalisableRange (slider_range);
}

void ParameterControlAttachment::parameterValueChanged (int, float)
{
    // The value passed in is the host's; the parameter's own is read in show_parameter.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // On the message thread a queued update would only repeat the work, so it is dropped and
        // the control is updated now.
        cancelPendingUpdate();
        show_parameter();
    }
    else
    {
        // From any other thread, only an update is queued, and handleAsyncUpdate shows the value
        // later on the message thread. Several changes before it runs show only the value stored
        // at that time.
        triggerAsyncUpdate();
    }
}

void ParameterControlAttachment::show_parameter()
{
    // getValue is normalised; with a linear range of -10..10, a stored 0.5 gives the real value 0.
    const auto value = parameter.convertFrom0to1 (parameter.getValue());
    // sendNotificationSync runs the control's listener callbacks inside this scope, while showing
    // is true, so they do not write back. ScopedValueSetter restores the previous value on exit.
    const juce::ScopedValueSetter<bool> ignoring (showing, true);
    // A button is shown on for real values of 0.5 or more, so on a 0..1 switch parameter, 1 shows
    // on and 0 shows off.
    if (slider != nullptr)
        slider->setValue (value, juce::sendNotificationSync);
    else
        button->setToggleState (value >= 0.5f, juce::sendNotificationSync);
}

void ParameterControlAttachment::set_parameter (float value, bool whole_gesture)
{
    const auto normalised = parameter.convertTo0to1 (value);
    // An equal normalised value is skipped, so a value being shown again, or a click that changes
    // nothing, sends the host neither a change nor an empty gesture.
    if (parameter.getValue() == normalised)
        return;
    // Buttons pass true, because a click is a whole gesture on its own. Slider changes pass false,
    // because sliderDragStarted and sliderDragEnded bracket a drag.
    if (whole_gesture)
        parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    if (whole_gesture)
        parameter.endChangeGesture();
}

void ParameterControlAttachment::sliderValueChanged (juce::Slider*)
{
    // Inside a drag, or on its own as the framework's attachment sends it.
    if (! showing)
        set_parameter (static_cast<float> (slider->getValue()), false);
}

void ParameterControlAttachment::sliderDragStarted (juce::Slider*)
{
    parameter.beginChangeGesture();
}

void ParameterControlAttachment::sliderDragEnded (juce::Slider*)
{
    parameter.endChangeGesture();
}

void ParameterControlAttachment::buttonClicked (juce::Button*)
{
    // The click has already flipped the toggle state; 1 or 0 is the real value, which
    // set_parameter normalises.
    if (! showing)
        set_parameter (button->getToggleState() ? 1.0f : 0.0f, true);
}

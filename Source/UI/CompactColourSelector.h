#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

// A small square button that shows a colour and, when clicked, opens a colour selector in a
// call-out box. Every change in the selector updates `colour` first and then tells
// `external_listener`, which therefore always reads the colour just chosen.
class CompactColourSelector : public juce::TextButton, public juce::Button::Listener, public juce::ChangeListener
{
public:
    CompactColourSelector();
    ~CompactColourSelector() override;

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The selector in the open call-out box, or null.
    juce::ColourSelector* get_open_selector() const;

    juce::Component::SafePointer<juce::Component> call_out;
    juce::Colour colour;
    juce::ChangeListener* external_listener = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompactColourSelector)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace juce
{
class ColourSelector;
}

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
    void close_selector();

    // The selector and its box belong to the button and go with it at once: a box left to
    // the message loop would still exist when a host unloads the library.
    std::unique_ptr<juce::ColourSelector> selector;
    std::unique_ptr<juce::CallOutBox> box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompactColourSelector)
};

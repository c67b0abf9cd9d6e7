#include "UI/CompactColourSelector.h"

#include <juce_gui_extra/juce_gui_extra.h>

CompactColourSelector::CompactColourSelector()
{
    // Listening to our own clicks from the start, so a click before the first paint counts too.
    addListener (this);
}

CompactColourSelector::~CompactColourSelector()
{
    close_selector();
    removeListener (this);
}

void CompactColourSelector::close_selector()
{
    // The box first: it shows the selector as its child.
    box.reset();
    selector.reset();
    call_out = nullptr;
}

void CompactColourSelector::paint (juce::Graphics& g)
{
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void CompactColourSelector::buttonClicked (juce::Button*)
{
    close_selector();

    selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourspace);
    selector->setSize (250, 250);
    // The external listener is called from changeListenerCallback rather than registered on
    // the selector: a broadcaster calls the last registered listener first, and the external
    // listener has to see the colour after this button took it.
    selector->addChangeListener (this);
    selector->setCurrentColour (colour);

    box = std::make_unique<juce::CallOutBox> (*selector, getScreenBounds(), nullptr);
    box->setLookAndFeel (&getLookAndFeel());
    call_out = box.get();
    box->setVisible (true);
    // Dismissing the box ends its modal state; the box is deleted then, unless a newer one
    // has replaced it meanwhile.
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [button = juce::Component::SafePointer<CompactColourSelector> (this),
                               opened = juce::Component::SafePointer<juce::CallOutBox> (box.get())] (int)
                              {
                                  if (button != nullptr && opened != nullptr && opened == button->box.get())
                                      button->close_selector();
                              }));
}

void CompactColourSelector::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);
    if (selector == nullptr)
        return;

    // The selector shows no alpha channel, so the colour is always opaque.
    colour = selector->getCurrentColour().withAlpha (static_cast<juce::uint8> (0xff));
    repaint();

    if (external_listener != nullptr)
        external_listener->changeListenerCallback (source);
}

juce::ColourSelector* CompactColourSelector::get_open_selector() const
{
    return call_out != nullptr ? selector.get() : nullptr;
}

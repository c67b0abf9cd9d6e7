#include "UI/CompactColourSelector.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
juce::ColourSelector* find_selector (const juce::Component* box)
{
    if (box == nullptr)
        return nullptr;
    for (auto* child : box->getChildren())
        if (auto* selector = dynamic_cast<juce::ColourSelector*> (child))
            return selector;
    return nullptr;
}
} // namespace

CompactColourSelector::CompactColourSelector()
{
    // Listening to our own clicks from the start, so a click before the first paint counts too.
    addListener (this);
}

CompactColourSelector::~CompactColourSelector()
{
    if (auto* box = dynamic_cast<juce::CallOutBox*> (call_out.getComponent()))
    {
        // The box goes away asynchronously; a change the selector still has pending must not
        // reach this button any more.
        if (auto* selector = find_selector (box))
            selector->removeChangeListener (this);
        box->setLookAndFeel (nullptr);
        box->dismiss();
    }
    call_out = nullptr;
    removeListener (this);
}

void CompactColourSelector::paint (juce::Graphics& g)
{
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void CompactColourSelector::buttonClicked (juce::Button*)
{
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourspace);
    selector->setSize (250, 250);
    // The external listener is called from changeListenerCallback rather than registered on
    // the selector: a broadcaster calls the last registered listener first, and the external
    // listener has to see the colour after this button took it.
    selector->addChangeListener (this);
    selector->setCurrentColour (colour);

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (selector), getScreenBounds(), nullptr);
    box.setLookAndFeel (&getLookAndFeel());
    call_out = &box;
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
    return find_selector (call_out.getComponent());
}

/*
 * Builds the address panel: an editable field showing the renderer address it is given, two apply
 * buttons, and a caption attached above the field. The constructor registers the panel as listener
 * of the field and of both buttons, whose callbacks here are empty. It then adds the caller's
 * listener to both buttons; that listener does the work by reading get_address. The size is fixed
 * at 450 x 240 in the constructor, and resized lays out the field, caption and right-hand button
 * from the width.
 */
#include "UI/NetworkSettings.h"

#include "Model/ExternalText.h"

namespace
{
juce::Font regular_font (float height)
{
    // withTypefaceStyle picks the face by style name; the field and the caption use the same
    // 22-point face.
    return juce::Font (height, juce::Font::plain).withTypefaceStyle ("Regular");
}
} // namespace

NetworkSettings::NetworkSettings (juce::Button::Listener* listener, const std::string& ip)
{
    ip_label = std::make_unique<juce::Label> ("IP", juce::String());
    addAndMakeVisible (*ip_label);
    ip_label->setFont (regular_font (22.0f));
    ip_label->setJustificationType (juce::Justification::centred);
    // A single or a double click opens the editor, and losing focus keeps the typed text instead
    // of discarding it.
    ip_label->setEditable (true, true, false);
    ip_label->setColour (juce::Label::backgroundColourId, juce::Colour (0x20ffffff));
    ip_label->setColour (juce::Label::textColourId, juce::Colours::white);
    ip_label->setColour (juce::Label::outlineColourId, juce::Colour (0xff00b2b0));
    ip_label->setColour (juce::TextEditor::textColourId, juce::Colours::white);
    ip_label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    ip_label->addListener (this);

    apply_to_all_button = std::make_unique<juce::TextButton> ("applyIPToAll");
    addAndMakeVisible (*apply_to_all_button);
    apply_to_all_button->setTooltip (juce::translate ("Apply the IP to all Plug-In instances in the DAW. The IP will "
                                                      "also be saved as the default for new Plug-In instances."));
    apply_to_all_button->setButtonText (juce::translate ("APPLY TO ALL"));
    apply_to_all_button->addListener (this);

    apply_button = std::make_unique<juce::TextButton> ("applyIP");
    addAndMakeVisible (*apply_button);
    apply_button->setTooltip (juce::translate ("Use the IP on this Plug-In instance only. The IP will not be saved "
                                               "as the default for new Plug-In instances."));
    apply_button->setButtonText (juce::translate ("APPLY"));
    apply_button->addListener (this);
    // The position of apply_button does not depend on the width, so it is set once here. resized
    // only moves the right-hand button and stretches the field and the caption.
    apply_button->setBounds (50, 140, 170, 50);

    title_label = std::make_unique<juce::Label> ("new label", juce::translate ("ZORV RENDERER IP"));
    addAndMakeVisible (*title_label);
    title_label->setFont (regular_font (22.0f));
    title_label->setJustificationType (juce::Justification::centredLeft);
    title_label->setEditable (false, false, false);
    title_label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    title_label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    // With false, the caption is attached above the field rather than to its left. resized also
    // sets the caption's bounds to y 50..80, just above the field at y 80.
    title_label->attachToComponent (ip_label.get(), false);

    // setSize triggers resized, which uses all four children, so it has to come after they are
    // created.
    setSize (450, 240);

    // The starting address is set without notification, so filling the field is not reported as an
    // edit.
    ip_label->setText (kx::model::external_text::to_juce_string (ip), juce::dontSendNotification);

    // A null listener leaves both buttons with only the panel's empty handler, so clicking them
    // does nothing.
    if (listener != nullptr)
    {
        apply_to_all_button->addListener (listener);
        apply_button->addListener (listener);
    }

    // Return only reaches the button while the address field is not being edited: an open
    // text editor takes the key to commit the text.
    apply_to_all_button->addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
}

NetworkSettings::~NetworkSettings() = default;

void NetworkSettings::resized()
{
    const auto width = getWidth();
    // At the fixed width of 450, the field spans x 50..400 and the right button x 230..400, next
    // to apply_button at x 50..220.
    ip_label->setBounds (50, 80, width - 100, 50);
    apply_to_all_button->setBounds (width - 220, 140, 170, 50);
    title_label->setBounds (50, 50, width - 100, 30);
}

std::string NetworkSettings::get_address() const
{
    // getText (true) returns the text of the open editor while one exists; otherwise it returns
    // the label's text.
    return ip_label->getText (true).toStdString();
}

void NetworkSettings::show_address_editor()
{
    ip_label->showEditor();
}

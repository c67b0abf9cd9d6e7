/*
 * Builds an 800 by 800 overlay with a close button, three labels, a link button and two vector
 * logos, placed at offsets from its width and height. Clicking close, or pressing Escape, fades
 * the overlay out through the animator. The notice label, and the logo drawn above it, show only
 * for two wrapper types. The overlay sets its own look-and-feel and clears it again in the
 * destructor.
 */
#include "UI/InfoComponent.h"

#include <ZorvUiResources.h>

namespace
{
const juce::Colour overlay_colour (0xe5424242);
const juce::Colour close_colour (0xffe93356);
const juce::Colour notice_colour (0xffa0a0a0);
} // namespace

// Delegates with only the processor's wrapper type, which is all the overlay reads from it.
InfoComponent::InfoComponent (const juce::AudioProcessor& processor) : InfoComponent (processor.wrapperType) {}

InfoComponent::InfoComponent (juce::AudioProcessor::WrapperType wrapper_type)
{
    setLookAndFeel (&overlay_look_and_feel);

    addAndMakeVisible (close_button);
    close_button.setButtonText (juce::translate ("CLOSE"));
    close_button.setColour (juce::TextButton::buttonColourId, close_colour);
    // Giving both ids the same colour keeps the fill unchanged whatever the toggle state.
    close_button.setColour (juce::TextButton::buttonOnColourId, close_colour);

    addAndMakeVisible (slogan_label);
    slogan_label.setText (juce::translate ("THE SOUND OF THE ZORVANE"), juce::dontSendNotification);
    style_label (slogan_label, 32.0f, juce::Colours::white, juce::Colours::black);

    addAndMakeVisible (maker_label);
    maker_label.setText (juce::translate ("powered by Brackwater GmbH"), juce::dontSendNotification);
    style_label (maker_label, 22.0f, juce::Colours::white, juce::Colours::black);

    addAndMakeVisible (link_button);

    addAndMakeVisible (vst_notice_label);
    vst_notice_label.setText (juce::translate ("VST PlugIn Technology by Steinberg Media Technologies"),
                              juce::dontSendNotification);
    style_label (vst_notice_label, 15.0f, notice_colour, juce::Colour (0x44000000));

    close_button.addListener (this);

    link_button.setURL (juce::URL (maker_url));
    link_button.setTooltip (maker_url);
    link_button.setButtonText (maker_site_text);

    product_logo =
        juce::Drawable::createFromImageData (ZorvUiResources::ProductLogo_svg, ZorvUiResources::ProductLogo_svgSize);
    vst_logo = juce::Drawable::createFromImageData (ZorvUiResources::VstLogo_svg, ZorvUiResources::VstLogo_svgSize);

    // Escape triggers the button itself, so it takes the same path through buttonClicked as a
    // click.
    close_button.addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
    // paint checks this visibility to decide whether the second logo is drawn in view.
    if (! shows_vst_notice (wrapper_type))
        vst_notice_label.setVisible (false);

    setSize (800, 800);
}

InfoComponent::~InfoComponent()
{
    close_button.removeListener (this);
    removeAllChildren();
    product_logo.reset();
    vst_logo.reset();
    // Cleared last, so nothing is left pointing at overlay_look_and_feel once the component goes.
    setLookAndFeel (nullptr);
}

bool InfoComponent::shows_vst_notice (juce::AudioProcessor::WrapperType wrapper_type)
{
    return wrapper_type == juce::AudioProcessor::wrapperType_VST ||
           wrapper_type == juce::AudioProcessor::wrapperType_VST3;
}

void InfoComponent::style_label (juce::Label& label, float font_height, juce::Colour text, juce::Colour editor_text)
{
    label.setFont (juce::Font (font_height, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, text);
    label.setColour (juce::TextEditor::textColourId, editor_text);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

void InfoComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    g.fillAll (overlay_colour);

    jassert (product_logo != nullptr);
    // The assertion fires only in debug builds; in release a logo that failed to parse is skipped
    // and the rest still paints.
    if (product_logo != nullptr)
        product_logo->drawWithin (g,
                                  juce::Rectangle<float> ((float) (w / 2 - 170), (float) (h / 2 - 330), 340.0f, 330.0f),
                                  juce::RectanglePlacement::centred,
                                  1.0f);

    jassert (vst_logo != nullptr);
    if (vst_logo == nullptr)
        return;

    // The logo belongs to the notice: without it, it shrinks to a point out of sight.
    const auto vst_area = vst_notice_label.isVisible()
                              ? juce::Rectangle<float> ((float) (w / 2 - 75), (float) (h - 155), 150.0f, 75.0f)
                              : juce::Rectangle<float> (1.0f, 1.0f, 1.0f, 1.0f);
    // At 800 by 800 the visible area is (325, 645, 150, 75), ending at y 720, where the notice
    // label starts.
    vst_logo->drawWithin (g, vst_area, juce::RectanglePlacement::centred, 1.0f);
}

void InfoComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Pinned 20 pixels in from the top-right corner, whatever the width.
    close_button.setBounds (w - 120, 20, 100, 50);
    slogan_label.setBounds (50, h / 2 + 8, w - 100, 32);
    maker_label.setBounds (50, h / 2 + 50, w - 100, 32);
    // At width 800 this spans x 256 to 545, centred to within a pixel.
    link_button.setBounds (w / 2 - 144, h / 2 + 90, 289, 30);
    vst_notice_label.setBounds (w / 2 - 72, h - 80, 144, 50);
}

void InfoComponent::buttonClicked (juce::Button* button)
{
    // Only the close button is listened to; fadeOut fades the overlay and leaves it hidden rather
    // than deleting it.
    if (button == &close_button)
        animator.fadeOut (this, fade_milliseconds);
}

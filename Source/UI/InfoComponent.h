#pragma once

#include "UI/QuilloLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The "about" overlay: a translucent panel over the whole editor with the product logo, slogan,
// maker, a link to the maker's site, "CLOSE" and, in the VST builds, the VST notice.
class InfoComponent : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr auto maker_url = "https://kestrel-xenon.example/";
    static constexpr auto maker_site_text = "kestrel-xenon.example";
    static constexpr int fade_milliseconds = 500;

    explicit InfoComponent (const juce::AudioProcessor& processor);
    explicit InfoComponent (juce::AudioProcessor::WrapperType wrapper_type);
    ~InfoComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // Only the VST2 and VST3 builds carry the VST notice.
    static bool shows_vst_notice (juce::AudioProcessor::WrapperType wrapper_type);

    juce::TextButton& get_close_button() { return close_button; }
    // Runs the fade-out of "CLOSE"; it goes with the overlay, and its timer with it.
    juce::ComponentAnimator& get_animator() { return animator; }
    juce::Label& get_slogan_label() { return slogan_label; }
    juce::Label& get_maker_label() { return maker_label; }
    juce::HyperlinkButton& get_link_button() { return link_button; }
    juce::Label& get_vst_notice_label() { return vst_notice_label; }
    bool has_logos() const { return product_logo != nullptr && vst_logo != nullptr; }

private:
    void style_label (juce::Label& label, float font_height, juce::Colour text, juce::Colour editor_text);

    juce::ComponentAnimator animator;
    QuilloLookAndFeel overlay_look_and_feel { juce::Colour (0xffa1a1a1) };
    juce::TextButton close_button { "new button" };
    juce::Label slogan_label { "new label" };
    juce::Label maker_label { "new label" };
    juce::HyperlinkButton link_button;
    juce::Label vst_notice_label { "new label" };
    std::unique_ptr<juce::Drawable> product_logo;
    std::unique_ptr<juce::Drawable> vst_logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoComponent)
};

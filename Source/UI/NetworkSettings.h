#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

// The small panel in which the user types the renderer's address. The panel itself does
// nothing with it: the listener given to the constructor handles the two buttons, which it
// tells apart by their names "applyIP" and "applyIPToAll".
class NetworkSettings : public juce::Component, public juce::Label::Listener, public juce::Button::Listener
{
public:
    NetworkSettings (juce::Button::Listener* listener, const std::string& ip);
    ~NetworkSettings() override;

    void resized() override;

    void labelTextChanged (juce::Label*) override {}
    void buttonClicked (juce::Button*) override {}

    // The address both buttons apply: the field's text, including what is being typed into
    // its open editor, as UTF-8. Not validated.
    std::string get_address() const;

    // Opens the address field's text editor, so the user can type at once.
    void show_address_editor();

    juce::Label& get_ip_label() const { return *ip_label; }
    juce::TextButton& get_apply_to_all_button() const { return *apply_to_all_button; }
    juce::TextButton& get_apply_button() const { return *apply_button; }
    juce::Label& get_title_label() const { return *title_label; }

private:
    std::unique_ptr<juce::Label> ip_label;
    std::unique_ptr<juce::TextButton> apply_to_all_button;
    std::unique_ptr<juce::TextButton> apply_button;
    std::unique_ptr<juce::Label> title_label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NetworkSettings)
};

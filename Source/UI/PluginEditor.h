#pragma once

#include "DSP/EditorDisplay.h"
#include "UI/CompactColourSelector.h"
#include "UI/InfoComponent.h"
#include "UI/NetworkSettings.h"
#include "UI/ParameterControlAttachment.h"
#include "UI/QuilloLookAndFeel.h"
#include "UI/Scene/SceneEditor.h"

#include "zorvaneplug_types.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

class ZorvanePlugAudioProcessor;

// An image button whose eight state images come from set_drawable_button_images.
class DrawableButtonAdapter : public juce::DrawableButton
{
public:
    using juce::DrawableButton::DrawableButton;
};

// Gives the button its eight state images: copies of `image` in `off_colour` for the off
// states and of `on_image` (or `image` when it is null) in `on_colour` for the on states,
// each colour darkened by how "far" its state is from the hovered one.
void set_drawable_button_images (juce::DrawableButton& button,
                                 const juce::Drawable& image,
                                 const juce::Drawable* on_image,
                                 juce::Colour off_colour,
                                 juce::Colour on_colour);

// Fills every path of the drawable tree with `colour`, keeping each path's own opacity, and
// removes their strokes. Works in place and returns `drawable` (null stays null).
juce::Drawable* recolour_drawable (juce::Drawable* drawable, juce::Colour colour);

// The curve of an attenuation slider: the gain factor (1 + d)^(-value) over the distance d
// from 0 to 1 across `width`, starting at the top left corner. `height` is the slider's.
juce::Path make_attenuation_curve (int width, int height, double value);

// The same curve into `curve` (cleared first), so a caller can keep its storage.
void build_attenuation_curve (juce::Path& curve, int width, int height, double value);

// Strokes the curve in white and fills the area under it in translucent white.
void paint_attenuation_curve (juce::Graphics& g, int width, int height, double value);

// The plug-in's window content: the scene view on the left, the own source's controls on the
// right and the link's status line at the bottom. Changes of name, colour, channel, direct
// output, filter and hide flag go straight into the processor's state; the processor's next
// tick sends them to the renderer.
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::ChangeListener,
                     public juce::TextEditor::Listener,
                     public juce::AsyncUpdater,
                     public juce::Slider::Listener,
                     public juce::Button::Listener,
                     public juce::Label::Listener,
                     private EditorDisplay
{
public:
    // A level slider that draws its attenuation curve over itself.
    class AttenuationSlider : public juce::Slider
    {
    public:
        using juce::Slider::Slider;
        void paintOverChildren (juce::Graphics& g) override;

    private:
        juce::Path curve;
    };

    static constexpr int default_width = 1220;
    static constexpr int default_height = 980;

    explicit PluginEditor (ZorvanePlugAudioProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void handleAsyncUpdate() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden (juce::Label* label, juce::TextEditor& editor) override;

    // Callable from any thread: the text is shown on the message thread.
    void set_status_text (const std::string& text) override;
    // A name from the host's track, shown in the name field on the message thread.
    void set_source_name (const std::string& name) override;
    // A state the host loaded, shown on the message thread.
    void show_loaded_state() override;

    // "NONE" for -1, else the channel counted from 1.
    static juce::String direct_output_text_from_value (double value);
    static double direct_output_value_from_text (const juce::String& text);

    // The one look-and-feel of every open editor of the module.
    static QuilloLookAndFeel* acquire_shared_look_and_feel();
    static void release_shared_look_and_feel();
    static QuilloLookAndFeel* current_shared_look_and_feel();

    // Runs the status line's fades and the overlay's fade-in. The editor's own, so that its
    // timer goes with the editor: the desktop's ran on to the library's end, where the framework
    // deleted it on the host's thread.
    juce::ComponentAnimator& get_animator() { return animator; }

    juce::Component::SafePointer<juce::CallOutBox> network_call_out;
    juce::Component::SafePointer<NetworkSettings> network_panel;

    std::unique_ptr<juce::Slider> channel_slider;
    std::unique_ptr<juce::ToggleButton> hide_others_toggle;
    std::unique_ptr<CompactColourSelector> colour_button;
    std::unique_ptr<juce::Label> source_name_caption;
    std::unique_ptr<juce::Label> name_label;
    std::unique_ptr<juce::Label> filter_label;
    std::unique_ptr<juce::Slider> gain_slider;
    std::unique_ptr<juce::Slider> lfe_slider;
    std::unique_ptr<AttenuationSlider> volume_attenuation_slider;
    std::unique_ptr<AttenuationSlider> presence_attenuation_slider;
    std::unique_ptr<DrawableButtonAdapter> network_button;
    std::unique_ptr<juce::Label> source_channel_caption;
    std::unique_ptr<juce::Label> find_sources_caption;
    std::unique_ptr<juce::Label> gain_caption;
    std::unique_ptr<juce::Label> lfe_caption;
    std::unique_ptr<juce::Label> volume_attenuation_caption;
    std::unique_ptr<juce::Label> presence_attenuation_caption;
    std::unique_ptr<SceneEditor> scene_editor;
    std::unique_ptr<juce::TextButton> info_button;
    std::unique_ptr<juce::Slider> direct_output_slider;
    std::unique_ptr<juce::Label> direct_output_caption;
    std::unique_ptr<juce::Label> status_label;
    std::unique_ptr<InfoComponent> info_component;

private:
    void create_children();
    void read_processor();
    void show_state (const kx::model::zorvaneplug::Plugin_state& state);
    void show_loaded_state_now();
    // Ends every field still being typed into, keeping or dropping what was typed.
    void end_open_edits (bool keep_typed_text);
    bool handle_info_key (const juce::KeyPress& key);
    void attach_parameters();
    void change_channel();
    void change_hide_others();
    void change_name();
    void change_filter (const juce::String& text);
    void open_network_settings();
    void close_network_settings();
    void apply_address_to_this_instance();
    void apply_address_to_all();
    void show_status (const std::string& text);
    void show_claimed_status();
    void show_problem_status (const juce::String& text);
    void fade_status_out();

    ZorvanePlugAudioProcessor& processor;
    juce::ComponentAnimator animator;

    juce::CriticalSection status_lock;
    std::string pending_status;
    bool status_pending = false;
    std::string pending_name;
    bool name_pending = false;
    bool state_pending = false;
    // The scene state's load count when the editor last read the whole state.
    std::uint64_t shown_loads = 0;

    // Which "Channel claimed" the delayed fade belongs to: only the latest one fades.
    int claimed_status_count = 0;
    bool status_fading_out = false;

    // The network panel and its box belong to the editor, so they go with it at once: a box
    // left to the message loop would hold a panel that calls back into a deleted editor,
    // and would still exist when a host unloads the library right after closing the editor.
    std::unique_ptr<NetworkSettings> network_settings;
    std::unique_ptr<juce::CallOutBox> network_box;

    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    juce::ComponentBoundsConstrainer constrainer;
    std::vector<std::unique_ptr<ParameterControlAttachment>> attachments;
    QuilloLookAndFeel* look_and_feel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

/*
 * Implements the plug-in's editor window along with a few drawing helpers. Editors share one
 * look-and-feel through a reference count. Each editor builds its child controls, fills them from
 * a copy of the processor's state, and binds five parameters through ParameterControlAttachment.
 * User edits go straight to the processor's scene_state. Status text, the source name and loaded
 * states arrive from other threads; they are stored under status_lock and applied on the message
 * thread by handleAsyncUpdate. The network panel lives in a call-out box that the editor owns; the
 * box's modal callback or the destructor closes it.
 */
#include "UI/PluginEditor.h"

#include "DSP/PluginProcessor.h"
#include "Model/AppProperties.h"
#include "Model/ExternalText.h"

#include <ZorvUiResources.h>

#include <cmath>
#include <functional>
#include <utility>

namespace
{
// How much each state darkens its colour: hovering shows the colour itself.
constexpr float normal_darkening = 0.2f;
constexpr float over_darkening = 0.0f;
constexpr float down_darkening = 0.4f;
constexpr float disabled_darkening = 0.8f;

// Each button state gets its own copy, because recolour_drawable changes the drawable in place and
// the source has to stay untouched.
std::unique_ptr<juce::Drawable> recoloured_copy (const juce::Drawable& source, juce::Colour colour, float darkening)
{
    auto copy = source.createCopy();
    recolour_drawable (copy.get(), colour.darker (darkening));
    return copy;
}
} // namespace

void set_drawable_button_images (juce::DrawableButton& button,
                                 const juce::Drawable& image,
                                 const juce::Drawable* on_image,
                                 juce::Colour off_colour,
                                 juce::Colour on_colour)
{
    // Without a separate on image, the toggled-on states reuse the same drawing and differ only by
    // on_colour.
    const auto& on_source = on_image != nullptr ? *on_image : image;

    const auto normal = recoloured_copy (image, off_colour, normal_darkening);
    const auto over = recoloured_copy (image, off_colour, over_darkening);
    const auto down = recoloured_copy (image, off_colour, down_darkening);
    const auto disabled = recoloured_copy (image, off_colour, disabled_darkening);
    const auto normal_on = recoloured_copy (on_source, on_colour, normal_darkening);
    const auto over_on = recoloured_copy (on_source, on_colour, over_darkening);
    const auto down_on = recoloured_copy (on_source, on_colour, down_darkening);
    const auto disabled_on = recoloured_copy (on_source, on_colour, disabled_darkening);

    // The button keeps copies of its own.
    button.setImages (normal.get(),
                      over.get(),
                      down.get(),
                      disabled.get(),
                      normal_on.get(),
                      over_on.get(),
                      down_on.get(),
                      disabled_on.get());
    // A transparent on-background means the toggled state shows only through the image's colour.
    button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Recolours a whole drawable tree in place. Each DrawablePath is filled with the colour and loses
// its stroke, and every child is visited; other drawables are only traversed. The argument is
// returned, and null gives null.
juce::Drawable* recolour_drawable (juce::Drawable* drawable, juce::Colour colour)
{
    if (drawable == nullptr)
        return nullptr;

    if (auto* path = dynamic_cast<juce::DrawablePath*> (drawable))
    {
        // Translucent parts of the drawing stay translucent in the new colour.
        const auto own_alpha = path->getFill().colour.getFloatAlpha();
        path->setFill (colour.withAlpha (colour.getFloatAlpha() * own_alpha));
        // Strokes become transparent, so the drawing's outlines do not show in their old colour
        // next to the new fill.
        path->setStrokeFill (juce::Colours::transparentBlack);
        path->setStrokeType (juce::PathStrokeType (1.0f));
    }

    for (auto* child : drawable->getChildren())
        recolour_drawable (dynamic_cast<juce::Drawable*> (child), colour);

    return drawable;
}

void build_attenuation_curve (juce::Path& curve, int width, int height, double value)
{
    // Each point is y = h - h·(1 + i/width)^(-value) + 1. With height 51 (h 50), width 200 and
    // value 1, i = 100 gives 50 - 50/1.5 + 1 ≈ 17.7. At value 0 the curve stays at y 1, and larger
    // values drop faster.
    const double h = height - 1;
    curve.clear();
    // The curve starts at (0, 0), one pixel above its first computed point at (0, 1). A width of
    // zero or less adds no points after it.
    curve.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < width; ++i)
    {
        const float distance_plus_one = 1.0f + static_cast<float> (i) / static_cast<float> (width);
        const double y = h - h * std::pow (static_cast<double> (distance_plus_one), -value) + 1.0;
        curve.lineTo (static_cast<float> (i), static_cast<float> (y));
    }
}

juce::Path make_attenuation_curve (int width, int height, double value)
{
    juce::Path curve;
    build_attenuation_curve (curve, width, height, value);
    return curve;
}

// Strokes the open curve first. The same path is then closed along the bottom row at height - 1
// and filled at a quarter alpha, shading the area between the curve and the bottom.
void paint_attenuation_curve (juce::Graphics& g, int width, int height, double value)
{
    auto curve = make_attenuation_curve (width, height, value);
    g.setColour (juce::Colours::white);
    g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const auto bottom = static_cast<float> (height - 1);
    curve.lineTo (static_cast<float> (width), bottom);
    curve.lineTo (0.0f, bottom);
    curve.closeSubPath();
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillPath (curve);
}

//==============================================================================
namespace
{
// The scene view leaves 300 pixels free at the right for the control column, whose controls start
// 250 pixels from the right edge.
constexpr int column_width = 300;
const juce::Colour background_colour (0xff252525);
const juce::Colour claimed_colour (0xff00cfbe);
const juce::Colour problem_colour (0xffd3204a);
const juce::Colour name_outline_colour (0xff00b2b0);
// Compared exactly with the status text in show_status. Only this text gets the claimed colour and
// the timed fade.
const juce::String channel_claimed_text ("Channel claimed");

// One look-and-feel for all editors in the process: users counts the editors that hold it, and
// lock guards the count and the instance.
struct SharedLookAndFeel
{
    juce::SpinLock lock;
    int users = 0;
    std::unique_ptr<QuilloLookAndFeel> instance;
};

SharedLookAndFeel& shared_look_and_feel()
{
    // A function-local static is built on first use, so it does not depend on the order in which
    // other statics are initialised.
    static SharedLookAndFeel shared;
    return shared;
}

void style_caption (juce::Label& caption, const juce::String& text)
{
    caption.setText (juce::translate (text), juce::dontSendNotification);
    caption.setFont (juce::Font (22.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    caption.setJustificationType (juce::Justification::centredLeft);
    caption.setEditable (false, false, false);
    caption.setColour (juce::Label::textColourId, juce::Colours::white);
    caption.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    caption.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

// A single or a double click opens the field, and losing focus keeps what was typed.
void style_text_field (juce::Label& label)
{
    label.setFont (juce::Font (24.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (true, true, false);
    label.setColour (juce::Label::outlineColourId, name_outline_colour);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

void style_level_slider (juce::Slider& slider, const juce::String& tooltip, int text_box_width)
{
    slider.setTooltip (juce::translate (tooltip));
    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, text_box_width, 24);
}

void style_channel_slider (juce::Slider& slider, double minimum, double maximum)
{
    slider.setSliderStyle (juce::Slider::IncDecButtons);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 88, 50);
    slider.setRange (minimum, maximum, 1.0);
}

// Maps a 0..1 component to 0..255, rounding and clamping out-of-range input: 0.25 gives 64, and
// 1.2 gives 255.
juce::uint8 colour_byte (double component)
{
    return static_cast<juce::uint8> (juce::jlimit (0, 255, juce::roundToInt (component * 255.0)));
}

std::unique_ptr<juce::Drawable> make_cog_wheel()
{
    // Null if the data does not parse as a drawing; the constructor then leaves the network button
    // without images.
    return juce::Drawable::createFromImageData (ZorvUiResources::cogwheel_svg,
                                                static_cast<size_t> (ZorvUiResources::cogwheel_svgSize));
}

juce::String name_text (const std::string& field)
{
    return kx::model::external_text::to_juce_string (field);
}
} // namespace

//==============================================================================
QuilloLookAndFeel* PluginEditor::acquire_shared_look_and_feel()
{
    // The first caller creates the instance and makes it the default; later callers share it.
    // Every caller gets the same pointer until the count drops back to zero.
    auto& shared = shared_look_and_feel();
    const juce::SpinLock::ScopedLockType lock (shared.lock);
    if (++shared.users == 1)
    {
        shared.instance = std::make_unique<QuilloLookAndFeel> (juce::Colour (0xff00b8b1));
        // Before the change: windows laid out during it would take the old faces otherwise.
        juce::Typeface::clearTypefaceCache();
        juce::LookAndFeel::setDefaultLookAndFeel (shared.instance.get());
    }
    return shared.instance.get();
}

void PluginEditor::release_shared_look_and_feel()
{
    auto& shared = shared_look_and_feel();
    // The instance is moved into last under the lock and destroyed at the end of the function,
    // after the lock's scope, so its destructor never runs while the spin lock is held.
    std::unique_ptr<QuilloLookAndFeel> last;
    {
        const juce::SpinLock::ScopedLockType lock (shared.lock);
        // Other editors still use the instance; the early return releases the lock through the
        // scoped lock.
        if (--shared.users > 0)
            return;
        juce::Typeface::clearTypefaceCache();
        // The default is cleared before the instance is freed, so nothing falls back to a deleted
        // look-and-feel.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        last = std::move (shared.instance);
    }
}

QuilloLookAndFeel* PluginEditor::current_shared_look_and_feel()
{
    auto& shared = shared_look_and_feel();
    const juce::SpinLock::ScopedLockType lock (shared.lock);
    return shared.instance.get();
}

//==============================================================================
void PluginEditor::AttenuationSlider::paintOverChildren (juce::Graphics& g)
{
    // Repeats paint_attenuation_curve with the slider's size and current value, drawn over the
    // slider's own painting. curve is a member that is cleared and rebuilt on each paint.
    build_attenuation_curve (curve, getWidth(), getHeight(), getValue());
    g.setColour (juce::Colours::white);
    g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    const auto h = static_cast<float> (getHeight() - 1);
    curve.lineTo (static_cast<float> (getWidth()), h);
    curve.lineTo (0.0f, h);
    curve.closeSubPath();
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillPath (curve);
}

//==============================================================================
PluginEditor::PluginEditor (ZorvanePlugAudioProcessor& processor_to_edit)
    : juce::AudioProcessorEditor (processor_to_edit), processor (processor_to_edit)
{
    // Built and deleted by a thread that holds the message-manager lock: the message thread,
    // or a Linux VST3 host's GUI thread before any view is attached, while the framework's own
    // thread still runs the messages and the wrapper holds the lock. Timers, async updates
    // and input events reach the editor on the message thread only, whichever thread that is.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    look_and_feel = acquire_shared_look_and_feel();

    // The children exist before setSize below, which calls resized and touches every one of them.
    create_children();

    // The minimum size is the default size, so the window can only grow from it, up to 2000 x
    // 2000.
    constrainer.setSizeLimits (default_width, default_height, 2000, 2000);
    resizer = std::make_unique<juce::ResizableCornerComponent> (this, &constrainer);
    addAndMakeVisible (*resizer);
    setSize (default_width, default_height);

    // The state is shown before the parameters are attached; each attachment then sets its own
    // control from its parameter.
    read_processor();
    attach_parameters();

    if (const auto cog_wheel = make_cog_wheel())
        set_drawable_button_images (*network_button, *cog_wheel, nullptr, juce::Colours::white, juce::Colours::white);
    // Hidden until the info button fades it in; when visible it covers the whole editor.
    info_component->setVisible (false);

    // Attached last, once every child exists, so any report through the display finds a complete
    // editor.
    processor.editor_display().attach (this);
}

PluginEditor::~PluginEditor()
{
    // Deleted under the same rule as it was built: see the constructor.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    // No report reaches the editor from here on, from any thread.
    processor.editor_display().detach (this);
    // Drops an update queued by a report before detach, which would otherwise run on an editor
    // being destroyed.
    cancelPendingUpdate();
    // The instance's alerts go with the window they were shown over; left open, the last
    // instance's end would delete them on the host's thread.
    processor.warning_alerts().close_all();

    // A state loaded since the editor last showed one wins over text still being typed.
    end_open_edits (processor.scene_state().load_count() == shown_loads);
    // The attachments go before the controls they listen to, and the text edits have been ended
    // while they still existed.
    attachments.clear();
    resizer.reset();
    // The call-out box holds the network panel, whose buttons have this editor as listener, so it
    // is closed before the children go.
    close_network_settings();

    channel_slider.reset();
    hide_others_toggle.reset();
    colour_button.reset();
    source_name_caption.reset();
    name_label.reset();
    filter_label.reset();
    gain_slider.reset();
    lfe_slider.reset();
    volume_attenuation_slider.reset();
    presence_attenuation_slider.reset();
    network_button.reset();
    source_channel_caption.reset();
    find_sources_caption.reset();
    gain_caption.reset();
    lfe_caption.reset();
    volume_attenuation_caption.reset();
    presence_attenuation_caption.reset();
    scene_editor.reset();
    info_button.reset();
    direct_output_slider.reset();
    direct_output_caption.reset();
    status_label.reset();
    info_component.reset();

    // Released last, after every child is gone, so nothing built here outlives the look-and-feel
    // it may use.
    release_shared_look_and_feel();
}

// Creates every child. Only the channel and direct-output sliders, the toggle, the two text
// fields, and the network and info buttons report to the editor. The level sliders get their
// listeners in attach_parameters.
void PluginEditor::create_children()
{
    channel_slider = std::make_unique<juce::Slider> ("new slider");
    style_channel_slider (*channel_slider, 1.0, 256.0);
    channel_slider->addListener (this);
    addAndMakeVisible (*channel_slider);

    hide_others_toggle = std::make_unique<juce::ToggleButton> ("new toggle button");
    hide_others_toggle->setButtonText (juce::translate ("hide other sources"));
    hide_others_toggle->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    hide_others_toggle->addListener (this);
    addAndMakeVisible (*hide_others_toggle);

    colour_button = std::make_unique<CompactColourSelector>();
    colour_button->setName ("new component");
    addAndMakeVisible (*colour_button);

    source_name_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*source_name_caption, "SOURCE NAME");
    addAndMakeVisible (*source_name_caption);

    name_label = std::make_unique<juce::Label> ("new label");
    style_text_field (*name_label);
    name_label->addListener (this);
    addAndMakeVisible (*name_label);

    filter_label = std::make_unique<juce::Label> ("new label");
    style_text_field (*filter_label);
    filter_label->addListener (this);
    addAndMakeVisible (*filter_label);

    gain_slider = std::make_unique<juce::Slider> ("new slider");
    style_level_slider (*gain_slider, "Volume adjustment of this sound source", 56);
    addAndMakeVisible (*gain_slider);

    lfe_slider = std::make_unique<juce::Slider> ("new slider");
    style_level_slider (*lfe_slider, "Low Frequency Effect amount.", 56);
    addAndMakeVisible (*lfe_slider);

    volume_attenuation_slider = std::make_unique<AttenuationSlider> ("new slider");
    volume_attenuation_slider->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    style_level_slider (*volume_attenuation_slider,
                        "How much the volume of the sound source should decrease with increasing distance. a value "
                        "of 1 is equivalent to the (adjusted) inverse distance law.",
                        48);
    addAndMakeVisible (*volume_attenuation_slider);

    presence_attenuation_slider = std::make_unique<AttenuationSlider> ("new slider");
    presence_attenuation_slider->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    style_level_slider (*presence_attenuation_slider,
                        "How much a \"presence\" effect equalizer should be applied to the sound source with "
                        "increasing distance. a value of 1 is equivalent to the (adjusted) inverse distance law.",
                        48);
    presence_attenuation_slider->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    presence_attenuation_slider->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x20ffffff));
    presence_attenuation_slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00808080));
    addAndMakeVisible (*presence_attenuation_slider);

    network_button = std::make_unique<DrawableButtonAdapter> ("new button", juce::DrawableButton::ImageFitted);
    network_button->setTooltip (juce::translate ("Advanced Network Settings"));
    network_button->setButtonText (juce::translate ("O"));
    network_button->addListener (this);
    addAndMakeVisible (*network_button);

    source_channel_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*source_channel_caption, "SOURCE CHANNEL");
    addAndMakeVisible (*source_channel_caption);

    find_sources_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*find_sources_caption, "FIND SOURCES");
    addAndMakeVisible (*find_sources_caption);

    gain_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*gain_caption, "GAIN");
    addAndMakeVisible (*gain_caption);

    lfe_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*lfe_caption, "LFE");
    addAndMakeVisible (*lfe_caption);

    volume_attenuation_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*volume_attenuation_caption, "VOLUME ATTENUATION");
    addAndMakeVisible (*volume_attenuation_caption);

    presence_attenuation_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*presence_attenuation_caption, "PRESENCE ATTENUATION");
    addAndMakeVisible (*presence_attenuation_caption);

    // The scene editor gets the processor's scene state and reads from it itself.
    scene_editor = std::make_unique<SceneEditor> (&processor.scene_state());
    addAndMakeVisible (*scene_editor);

    info_button = std::make_unique<juce::TextButton> ("new button");
    info_button->setTooltip (juce::translate ("Info"));
    info_button->setButtonText (juce::translate ("i"));
    info_button->addListener (this);
    addAndMakeVisible (*info_button);

    direct_output_slider = std::make_unique<juce::Slider> ("new slider");
    // The range is -1..128 in whole steps; -1 is the value that direct_output_text_from_value
    // shows as NONE.
    style_channel_slider (*direct_output_slider, -1.0, 128.0);
    direct_output_slider->addListener (this);
    addAndMakeVisible (*direct_output_slider);

    direct_output_caption = std::make_unique<juce::Label> ("new label");
    style_caption (*direct_output_caption, "DIRECT OUTPUT CHANNEL");
    addAndMakeVisible (*direct_output_caption);

    status_label = std::make_unique<juce::Label> ("new label", juce::translate ("no error"));
    status_label->setFont (juce::Font (45.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    status_label->setJustificationType (juce::Justification::centred);
    status_label->setEditable (false, false, false);
    status_label->setColour (juce::Label::textColourId, juce::Colour (0xffff0000));
    status_label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    status_label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (*status_label);

    // Added last, so it lies above all its siblings and covers them when visible.
    info_component = std::make_unique<InfoComponent> (processor);
    addAndMakeVisible (*info_component);
}

void PluginEditor::read_processor()
{
    // Host threads save and load the state; the read is one consistent copy. The count
    // first, so a load in between counts as not shown.
    shown_loads = processor.scene_state().load_count();
    const auto state = processor.copy_plugin_state();

    channel_slider->setRange (1.0, 256.0, 1.0);
    // The colour selector reports to the editor through external_listener, and
    // changeListenerCallback then stores colour_button's colour.
    colour_button->external_listener = this;
    // The direct-output text functions show -1 as NONE and every other value one higher than
    // stored.
    direct_output_slider->textFromValueFunction = direct_output_text_from_value;
    direct_output_slider->valueFromTextFunction = direct_output_value_from_text;
    show_state (state);
    // updateText refreshes the text box with the new text functions, which setting an unchanged
    // value would not do.
    direct_output_slider->updateText();

    // Unlike the fields in show_state, this setText reaches labelTextChanged. change_filter then
    // passes the filter to the scene editor and writes it back to the scene state.
    filter_label->setText (kx::model::external_text::to_juce_string (state.filter), juce::sendNotificationAsync);
    set_status_text (processor.get_status_text());

    scene_editor->restore_settings();
}

// What the editor shows of the instance's state, without writing anything back.
void PluginEditor::show_state (const kx::model::zorvaneplug::Plugin_state& state)
{
    const auto& source = state.source;
    name_label->setText (name_text (source.name), juce::dontSendNotification);
    // The slider counts channels from 1 and the state from 0, so a stored channel of 0 shows as 1.
    channel_slider->setValue (source.channel + 1, juce::dontSendNotification);

    colour_button->colour = juce::Colour (
        colour_byte (source.colour.red), colour_byte (source.colour.green), colour_byte (source.colour.blue));
    colour_button->repaint();

    scene_editor->own_channel = source.channel;
    scene_editor->hide_other_sources = state.hide_other_sources;
    hide_others_toggle->setToggleState (state.hide_other_sources, juce::dontSendNotification);

    direct_output_slider->setValue (source.direct_output_channel, juce::dontSendNotification);
}

void PluginEditor::show_loaded_state_now()
{
    // The loaded state replaces whatever was being typed: committed later, it would
    // overwrite the loaded name or filter.
    name_label->hideEditor (true);
    filter_label->hideEditor (true);

    // The count is read before the copy, as in read_processor, so a load in between leaves the
    // count behind and is shown again.
    shown_loads = processor.scene_state().load_count();
    const auto state = processor.copy_plugin_state();
    show_state (state);
    const auto filter = kx::model::external_text::to_juce_string (state.filter);
    filter_label->setText (filter, juce::dontSendNotification);
    // Set directly here, because setText without notification does not reach change_filter.
    scene_editor->filter = state.filter;
    scene_editor->repaint();
}

// Hosts may delete the editor with a field still open and no focus change before: what was
// typed is committed while the listeners and attachments still exist, or dropped before the
// deletion's focus change could commit it.
void PluginEditor::end_open_edits (bool keep_typed_text)
{
    // std::function lets the lambda call itself. Each level copies the child list into an Array
    // first, so that hideEditor changing the children does not disturb the loop.
    std::function<void (juce::Component&)> end_within = [&] (juce::Component& parent)
    {
        for (auto* child : juce::Array<juce::Component*> (parent.getChildren()))
        {
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isBeingEdited())
                label->hideEditor (! keep_typed_text);
            end_within (*child);
        }
    };
    end_within (*this);
}

void PluginEditor::attach_parameters()
{
    auto& parameters = processor.source_parameters();
    // A generic lambda: the type of control selects the slider or the button constructor of the
    // attachment.
    const auto attach = [this] (juce::RangedAudioParameter& parameter, auto& control)
    { attachments.push_back (std::make_unique<ParameterControlAttachment> (parameter, control)); };
    attach (*parameters.gain, *gain_slider);
    attach (*parameters.lfe, *lfe_slider);
    attach (*parameters.volume_attenuation, *volume_attenuation_slider);
    attach (*parameters.presence_attenuation, *presence_attenuation_slider);
    // The automatic-height switch is a button inside the scene editor, and the only parameter
    // bound to a button.
    attach (*parameters.use_automatic_height, scene_editor->auto_z_button);
}

//==============================================================================
void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (background_colour);
}

void PluginEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // At a width of 1000 the scene spans x 0..700 and the column starts at x 750, inside the 300
    // pixels the scene leaves free.
    const auto column = w - 250;

    // The null check covers calls to resized while the resizer does not exist.
    if (resizer != nullptr)
        resizer->setBounds (w - 16, h - 16, 16, 16);
    scene_editor->setBounds (0, 0, w - column_width, h);
    status_label->setBounds (0, h - 50, w - column_width, 50);
    info_component->setBounds (0, 0, w, h);
    find_sources_caption->setBounds (column, 50, 200, 30);
    filter_label->setBounds (column, 80, 200, 50);
    hide_others_toggle->setBounds (column, 130, 200, 30);
    source_name_caption->setBounds (column, 180, 200, 30);
    name_label->setBounds (column, 210, 145, 50);
    colour_button->setBounds (w - 100, 210, 50, 50);
    source_channel_caption->setBounds (column, 280, 200, 30);
    channel_slider->setBounds (column, 310, 202, 50);
    direct_output_caption->setBounds (column, 380, 200, 30);
    direct_output_slider->setBounds (column, 410, 202, 50);
    gain_caption->setBounds (column, 480, 200, 30);
    gain_slider->setBounds (column, 510, 200, 50);
    lfe_caption->setBounds (column, 580, 200, 30);
    lfe_slider->setBounds (column, 610, 200, 50);
    volume_attenuation_caption->setBounds (column, 680, 200, 30);
    volume_attenuation_slider->setBounds (column, 710, 200, 50);
    presence_attenuation_caption->setBounds (column, 780, 200, 30);
    presence_attenuation_slider->setBounds (column, 810, 200, 50);
    network_button->setBounds (w - 160, h - 100, 50, 50);
    info_button->setBounds (w - 100, h - 100, 50, 50);
}

bool PluginEditor::keyPressed (const juce::KeyPress& key)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (info_component->isVisible())
        return handle_info_key (key);

    // The space bar and shortcuts with command, control or alt belong to the host.
    const auto modifiers = key.getModifiers();
    // Returning false leaves the key unhandled, so the host can act on it.
    if (key.getKeyCode() == juce::KeyPress::spaceKey || modifiers.isCommandDown() || modifiers.isCtrlDown() ||
        modifiers.isAltDown())
        return false;

    // Typing anywhere searches: the key goes into the search field, which stays open.
    filter_label->showEditor();
    if (auto* editor = filter_label->getCurrentTextEditor())
    {
        editor->keyPressed (key);
        const auto typed = editor->getText();
        filter_label->setText (typed, juce::dontSendNotification);
        // The closed editor's change message is lost with it: the first key filters too.
        change_filter (typed);
    }
    // Reopens the field in case the key closed it.
    filter_label->showEditor();
    if (auto* editor = filter_label->getCurrentTextEditor())
        editor->setCaretPosition (0x7fffffff);
    return true;
}

// Over the overlay nothing is searched; its own shortcut, Escape, closes it as "CLOSE" does.
bool PluginEditor::handle_info_key (const juce::KeyPress& key)
{
    // Any other key is left unhandled while the overlay shows.
    if (key != juce::KeyPress (juce::KeyPress::escapeKey))
        return false;
    // triggerClick takes the same path as a mouse click on "CLOSE", through the overlay's own
    // handling.
    info_component->get_close_button().triggerClick();
    return true;
}

//==============================================================================
void PluginEditor::sliderValueChanged (juce::Slider* slider)
{
    // The level sliders never come here, because their attachments handle them. The direct-output
    // value is stored raw, with -1 for none.
    JUCE_ASSERT_MESSAGE_THREAD
    if (slider == channel_slider.get())
        change_channel();
    else if (slider == direct_output_slider.get())
        processor.scene_state().set_direct_output_channel (static_cast<int> (direct_output_slider->getValue()));
}

void PluginEditor::change_channel()
{
    // The slider shows 1..256 and the scene state uses 0..255, so slider value 1 gives channel 0.
    const auto channel = static_cast<int> (channel_slider->getValue() - 1.0);
    processor.scene_state().change_own_channel (channel);
    scene_editor->own_channel = channel;
    scene_editor->repaint();
}

void PluginEditor::buttonClicked (juce::Button* button)
{
    // The last two branches tell the network panel's buttons apart by name, since those buttons
    // are not members of the editor. The info overlay fades in over fade_milliseconds.
    JUCE_ASSERT_MESSAGE_THREAD
    if (button == hide_others_toggle.get())
        change_hide_others();
    else if (button == network_button.get())
        open_network_settings();
    else if (button == info_button.get())
        animator.fadeIn (info_component.get(), InfoComponent::fade_milliseconds);
    else if (button->getName() == "applyIP")
        apply_address_to_this_instance();
    else if (button->getName() == "applyIPToAll")
        apply_address_to_all();
}

void PluginEditor::change_hide_others()
{
    const auto hide = hide_others_toggle->getToggleState();
    processor.scene_state().set_hide_other_sources (hide);
    scene_editor->hide_other_sources = hide;
    scene_editor->repaint();
    // While other sources are hidden, the search field is disabled.
    filter_label->setEnabled (! hide);
}

//==============================================================================
void PluginEditor::labelTextChanged (juce::Label* label)
{
    // Also called while the editor is built: the framework's label tells its listeners at
    // once, whatever notification it is given.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (label == name_label.get())
        change_name();
    else if (label == filter_label.get())
        change_filter (filter_label->getText (true));
}

void PluginEditor::change_name()
{
    // getText () reads the committed label text, not an editor that may still be open.
    const auto text = name_label->getText();
    if (text.isEmpty())
    {
        // The source keeps its last name.
        name_label->setColour (juce::Label::outlineColourId, problem_colour);
        name_label->setColour (juce::Label::outlineWhenEditingColourId, problem_colour);
        name_label->setTooltip (juce::translate ("Please specify a name for this source"));
        return;
    }

    name_label->removeColour (juce::Label::outlineColourId);
    name_label->removeColour (juce::Label::outlineWhenEditingColourId);
    name_label->setTooltip ({});

    const auto stored = processor.scene_state().rename_own_source (text.toStdString());
    // The field shows what the source keeps, which the stored size may have cut.
    name_label->setText (name_text (stored), juce::dontSendNotification);
}

void PluginEditor::change_filter (const juce::String& text)
{
    // The text is passed on as UTF-8, both to the scene state and to the scene editor's filter.
    processor.scene_state().set_filter (text.toStdString());
    scene_editor->filter = text.toStdString();
    // Repaints the whole editor, and with it the scene view that filters by the text.
    repaint();
}

void PluginEditor::editorShown (juce::Label*, juce::TextEditor& editor)
{
    // While a field is open the editor listens to its text editor, so filtering follows each
    // keystroke; editorHidden removes the listener again.
    editor.addListener (this);
}

void PluginEditor::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    editor.removeListener (this);
}

void PluginEditor::textEditorTextChanged (juce::TextEditor& editor)
{
    // The scene view filters while the user types; the name applies when editing ends.
    if (&editor == filter_label->getCurrentTextEditor())
        change_filter (editor.getText());
}

void PluginEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto colour = colour_button->colour;
    // Bytes 0..255 become components 0..1: 128 gives about 0.502, and colour_byte turns that back
    // into 128.
    kx::model::zorvane::Colour stored;
    stored.red = colour.getRed() / 255.0;
    stored.green = colour.getGreen() / 255.0;
    stored.blue = colour.getBlue() / 255.0;
    processor.scene_state().set_own_colour (stored);
}

//==============================================================================
void PluginEditor::open_network_settings()
{
    // Opening the panel clears the shared renderer address and closes any older panel before the
    // new one is built.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ({});
    close_network_settings();

    // The field starts with this instance's current host, taken from a fresh copy of the state.
    network_settings = std::make_unique<NetworkSettings> (this, processor.copy_plugin_state().end_point.host);
    network_panel = network_settings.get();
    network_box = std::make_unique<juce::CallOutBox> (*network_settings, network_button->getScreenBounds(), nullptr);
    // A box without a parent goes on the desktop and would not inherit the editor's look-and-feel,
    // so the look-and-feel is set here.
    network_box->setLookAndFeel (&getLookAndFeel());
    network_call_out = network_box.get();
    network_box->setVisible (true);
    // Dismissing the box (a click outside, escape, an apply button) ends its modal state;
    // the box is deleted then, unless a newer one has replaced it meanwhile.
    network_box->enterModalState (true,
                                  juce::ModalCallbackFunction::create (
                                      [editor = juce::Component::SafePointer<PluginEditor> (this),
                                       box = juce::Component::SafePointer<juce::CallOutBox> (network_box.get())] (int)
                                      {
                                          if (editor != nullptr && box != nullptr && box == editor->network_box.get())
                                              editor->close_network_settings();
                                      }));
    // Called once the box is visible, so the address field's editor opens inside a shown window.
    network_panel->show_address_editor();
}

void PluginEditor::close_network_settings()
{
    // The box first: it shows the panel as its child.
    network_box.reset();
    network_settings.reset();
}

void PluginEditor::apply_address_to_this_instance()
{
    // Nothing is applied when no network panel is open.
    if (network_panel == nullptr)
        return;
    processor.scene_state().set_renderer_host (network_panel->get_address());
    processor.connect_to_renderer();
    // dismiss ends the box's modal state; the callback set in open_network_settings then deletes
    // the box and the panel.
    if (auto* box = network_call_out.getComponent())
        box->dismiss();
}

void PluginEditor::apply_address_to_all()
{
    if (network_panel == nullptr)
        return;
    const auto address = network_panel->get_address();
    // The address goes to every instance, and it is also saved as default_renderer_ip in the user
    // settings for new instances.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip (address);
    if (auto* box = network_call_out.getComponent())
        box->dismiss();

    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    settings->setValue ("default_renderer_ip", kx::model::external_text::to_juce_string (address));
    settings->saveIfNeeded();
}

//==============================================================================
void PluginEditor::set_status_text (const std::string& text)
{
    // One line is laid out and painted, however long the text that arrives and whatever line
    // breaks it holds.
    auto line = kx::model::external_text::escaped_line_of (text);
    {
        // Only the latest pending text is kept: if two reports arrive before the update runs, only
        // the second is shown.
        const juce::ScopedLock lock (status_lock);
        pending_status = std::move (line);
        status_pending = true;
    }
    // Several triggers before the update runs lead to a single handleAsyncUpdate.
    triggerAsyncUpdate();
}

void PluginEditor::set_source_name (const std::string& name)
{
    {
        const juce::ScopedLock lock (status_lock);
        pending_name = name;
        name_pending = true;
    }
    triggerAsyncUpdate();
}

void PluginEditor::show_loaded_state()
{
    {
        const juce::ScopedLock lock (status_lock);
        // No state is passed along: show_loaded_state_now reads a fresh copy when it runs.
        state_pending = true;
    }
    triggerAsyncUpdate();
}

void PluginEditor::handleAsyncUpdate()
{
    std::string status, name;
    bool has_status = false, has_name = false, has_state = false;
    {
        const juce::ScopedLock lock (status_lock);
        // The pending values are copied and the flags cleared under the lock, and the controls are
        // changed outside it.
        status = pending_status;
        name = pending_name;
        has_status = std::exchange (status_pending, false);
        has_name = std::exchange (name_pending, false);
        has_state = std::exchange (state_pending, false);
    }
    // A pending name is applied before a loaded state, so the loaded name wins when both are
    // queued. The status is handled last.
    if (has_name)
        name_label->setText (name_text (name), juce::dontSendNotification);
    if (has_state)
        show_loaded_state_now();
    if (has_status)
        show_status (status);
}

// Only the status line repaints, and only for what changed on it.
void PluginEditor::show_status (const std::string& text)
{
    const auto shown = kx::model::external_text::to_juce_string (text);
    // Only this exact text counts as a claim; every other text is shown as a problem.
    if (shown == channel_claimed_text)
        show_claimed_status();
    else
        show_problem_status (shown);
    status_label->setText (shown, juce::dontSendNotification);
}

// Shown at once, also after an earlier one has faded, and faded out a second later.
void PluginEditor::show_claimed_status()
{
    status_label->setColour (juce::Label::textColourId, claimed_colour);
    // Cancelling with false leaves the alpha where it was, so it is set to full right afterwards.
    animator.cancelAnimation (status_label.get(), false);
    status_label->setAlpha (1.0f);
    status_fading_out = false;

    // Each claim gets a number, and the delayed fade runs only if no newer claim came in during
    // the second, so repeated claims keep the text up. The SafePointer skips the fade once the
    // editor is gone.
    const auto claim = ++claimed_status_count;
    juce::Timer::callAfterDelay (1000,
                                 [editor = juce::Component::SafePointer<PluginEditor> (this), claim]
                                 {
                                     if (editor != nullptr && editor->claimed_status_count == claim)
                                         editor->fade_status_out();
                                 });
}

// A text that stays: faded in unless it is already showing, so a link that keeps
// reporting the same failure costs nothing.
void PluginEditor::show_problem_status (const juce::String& text)
{
    auto* label = status_label.get();
    // Showing means not fading out, and either fully opaque or still animating in.
    const auto showing = ! status_fading_out && (label->getAlpha() >= 1.0f || animator.isAnimating (label));
    if (showing && label->getText() == text && label->findColour (juce::Label::textColourId) == problem_colour)
        return;

    label->setColour (juce::Label::textColourId, problem_colour);
    // Starts a 500 ms fade-in unless the label is already fully shown. A half-faded label fades
    // back in from its current alpha.
    if (! showing || label->getAlpha() < 1.0f)
    {
        animator.cancelAnimation (label, false);
        // The bounds stay the same and only the alpha moves, to 1 over 500 ms, at constant speed
        // and without a proxy.
        animator.animateComponent (label, label->getBounds(), 1.0f, 500, false, 1.0, 1.0);
    }
    status_fading_out = false;
}

void PluginEditor::fade_status_out()
{
    auto* label = status_label.get();
    animator.cancelAnimation (label, false);
    animator.animateComponent (label, label->getBounds(), 0.0f, 500, false, 1.0, 1.0);
    // Marks the label as not showing, so the next problem text fades in again.
    status_fading_out = true;
}

//==============================================================================
juce::String PluginEditor::direct_output_text_from_value (double value)
{
    // -1 means no direct output and shows as NONE. Any other value shows one higher, so a stored 0
    // shows as 1.
    if (value == -1.0)
        return "NONE";
    return juce::String (static_cast<int> (value + 1.0));
}

double PluginEditor::direct_output_value_from_text (const juce::String& text)
{
    // The inverse of direct_output_text_from_value: "3" gives 2, and "NONE" parses as 0, which
    // gives -1.
    return text.getDoubleValue() - 1.0;
}

/*
 * Copies a host's track name and colour into the own source of the plugin state. A name that does
 * not end in a space is left as it is.
 */
#include "DSP/HostTrackProperties.h"

#include "Model/SourceStateSynchroniser.h"

void HostTrackProperties::apply (kx::model::zorvaneplug::Plugin_state& state,
                                 const juce::String& name,
                                 juce::Colour colour)
{
    if (name.isNotEmpty() && name_was_given_automatically (state.source.name))
    {
        kx::model::zorvane::SourceDiff diff;
        // "ZORV/Drums" becomes "Drums ". The trailing space keeps the name automatic, so the next
        // track rename still replaces it.
        diff.__set_name ((name.replace ("ZORV/", "") + " ").toStdString());
        kx::model::zorvane::apply_diff (state.source, diff);
    }

    // A colour whose ARGB is zero leaves the source's colour unchanged.
    if (colour.getARGB() != 0)
        set_colour (state.source.colour, colour);
}

void HostTrackProperties::set_colour (kx::model::zorvane::Colour& model_colour, juce::Colour colour)
{
    model_colour.red = static_cast<double> (colour.getRed() / 255.0f);
    model_colour.green = static_cast<double> (colour.getGreen() / 255.0f);
    model_colour.blue = static_cast<double> (colour.getBlue() / 255.0f);
}

bool HostTrackProperties::name_was_given_automatically (const std::string& name)
{
    if (name.empty())
        return true;
    // Only the text before the first NUL counts: "01 " padded with NULs is automatic, but a name
    // made only of NULs is not.
    const auto text = name.substr (0, name.find ('\0'));
    return ! text.empty() && text.back() == ' ';
}

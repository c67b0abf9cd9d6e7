#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kx
{
// The user settings shared by every instance and every deliverable: the default
// renderer address and the scene view's settings.
struct AppProperties : public juce::ApplicationProperties, public juce::DeletedAtShutdown
{
    AppProperties();
    ~AppProperties() override;

    // The options every deliverable opens the settings with; the crash reporter
    // builds its folder beside the same file.
    static juce::PropertiesFile::Options make_options();

    JUCE_DECLARE_SINGLETON (AppProperties, false)
};
} // namespace kx

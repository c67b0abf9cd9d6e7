#pragma once

#include "Model/SettingsFile.h"
#include "Support/SettingsFiles.h"

namespace zorv::test
{
inline Pairs pairs_of (const kx::model::settings_file::Contents& contents)
{
    Pairs pairs;
    for (const auto& [key, value] : contents.values)
        pairs.emplace_back (key.toStdString(), value.toStdString());
    return pairs;
}

// What the settings file holds now, read without JUCE's reader.
inline kx::model::settings_file::Contents contents_of (const juce::File& file)
{
    const auto bytes = bytes_of (file);
    return kx::model::settings_file::read (bytes);
}
} // namespace zorv::test

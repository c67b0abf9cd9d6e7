#pragma once

#include "Model/SettingsFile.h"

#include <string_view>

namespace kx::model::settings_file
{
// The XML form, read in one pass in a time that grows with its size: JUCE's own parser copies a
// value's text again for each escaped character in it. It takes what JUCE's writer writes and
// gives each value as JUCE's reader would: a value stored as an element is its element as JUCE
// writes it on one line. The document must be complete, or nothing of it is taken.
Contents read_xml (std::string_view text);
} // namespace kx::model::settings_file

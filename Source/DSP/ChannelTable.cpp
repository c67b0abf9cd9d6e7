/*
 * Keeps the use counts behind ChannelTable in one array, with one mutex, both local to this
 * module. Each method checks the channel before it takes the lock, so a channel outside the range
 * is turned away without locking.
 */
#include "DSP/ChannelTable.h"

#include "Model/SourceStateSynchroniser.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace
{
// One table per loaded module: every instance of the process shares it.
std::mutex channel_use_mutex;
int channel_use_counts[ChannelTable::num_channels] {};
} // namespace

int ChannelTable::claim_first_free()
{
    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    int channel = 0;
    for (int candidate = 0; candidate < num_channels; ++candidate)
    {
        // The scan from 0 finds the lowest free channel. When none is free, channel stays 0 and
        // gets one more use.
        if (channel_use_counts[candidate] == 0)
        {
            channel = candidate;
            break;
        }
    }
    ++channel_use_counts[channel];
    return channel;
}

void ChannelTable::use (int channel)
{
    if (! is_valid (channel))
    {
        jassertfalse;
        return;
    }

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    ++channel_use_counts[channel];
}

void ChannelTable::release (int channel)
{
    if (! is_valid (channel))
    {
        jassertfalse;
        return;
    }

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    jassert (channel_use_counts[channel] > 0);
    --channel_use_counts[channel];
}

int ChannelTable::use_count (int channel)
{
    if (! is_valid (channel))
        return 0;

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    return channel_use_counts[channel];
}

std::string ChannelTable::make_default_name (int channel)
{
    // Channel 0 gives "1", padded to "01", then "01 ". Channel 255 gives "256 ", which needs no
    // padding.
    auto text = std::to_string (channel + 1);
    if (text.size() < 2)
        text.insert (0, "0");
    text += ' ';
    // Filled with NUL bytes up to name_field_size, so every default name has the field's full
    // length.
    text.resize (kx::model::zorvane::name_field_size, '\0');
    return text;
}

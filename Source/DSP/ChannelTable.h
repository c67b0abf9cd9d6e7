#pragma once

#include <string>

// The process-wide count of which renderer channels this module's instances use. Two
// instances may share a channel (a state load, the editor); the renderer then decides.
// Host threads load states while the message thread creates instances, so every access
// is locked.
class ChannelTable
{
public:
    static constexpr int num_channels = 256;

    // Counts the lowest unused channel, or channel 0 again when all are in use.
    static int claim_first_free();
    // Counts one more use; a channel outside 0 to 255 is asserted and ignored.
    static void use (int channel);
    // Gives back one use; a channel outside 0 to 255 or without a use is asserted.
    static void release (int channel);
    // How many instances use the channel; 0 outside 0 to 255.
    static int use_count (int channel);

    // "01 " for channel 0: the channel counted from 1, at least two digits, a space,
    // then NUL bytes up to the 128-byte name field.
    static std::string make_default_name (int channel);

    static bool is_valid (int channel) noexcept { return channel >= 0 && channel < num_channels; }
};

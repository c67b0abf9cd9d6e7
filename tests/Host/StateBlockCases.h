#pragma once

#include "HostedPlugins.h"

#include "zorvaneplug_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test
{
using Bytes = std::vector<std::uint8_t>;

// A state block that an instance must refuse, made from one it saved, and the reason its
// log line names. An empty reason: the hosts' wrappers never pass the block on.
struct HostileBlock
{
    const char* name;
    std::function<Bytes (const Bytes& valid)> make;
    std::string reason;
};

std::vector<HostileBlock> hostile_blocks();

// VST3 blocks whose framework trailer (after the plug-in's own block) is damaged; the VST3 rows
// of the table above.
std::vector<HostileBlock> hostile_vst3_trailers();

// The case of that name; a test that names none fails.
HostileBlock hostile_block (const std::string& name);

// Reads a block as the plug-in does, within the same limits; nothing when it fails to read.
std::optional<kx::model::zorvaneplug::Plugin_state> read_block (const Bytes& block);

// The twelve parameters' normalised values, as the host sees them.
std::vector<float> parameter_values (juce::AudioPluginInstance& instance);

// Each of the twelve parameters as the host sees it: its normalised value lies in [0, 1]
// and its text shows a number (the levels' floor shows as -INF).
void expect_parameters_finite_and_in_range (juce::AudioPluginInstance& instance);

// Hands every hostile block to the instance, each followed by `after_each`: every one
// leaves the saved block and the parameters as they were and writes one log line.
void expect_each_hostile_block_refused (const HostedPluginFile& plugin,
                                        juce::AudioPluginInstance& instance,
                                        const std::function<void()>& after_each);

// Blocks whose name, filter or renderer host hold malformed UTF-8 (or any bytes) load like
// any other; then the instance's own block is loaded back.
void expect_each_odd_text_loaded (const HostedPluginFile& plugin,
                                  juce::AudioPluginInstance& instance,
                                  const std::function<void()>& after_each);
} // namespace zorv::test

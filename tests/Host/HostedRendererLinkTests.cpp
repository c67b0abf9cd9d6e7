#include "HostedRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using zorv::test::wait_until;

TEST (HostedVst3RendererLink, ClaimsItsChannelAndStreamsAHostParameterChange)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, ZORV_VST3_PATH);
    ASSERT_FALSE (descriptions.isEmpty());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    // Started once the host has set the instance up: a connected instance edits its own
    // parameters, which JUCE's VST3 host cannot take before.
    zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());

    ASSERT_TRUE (wait_until ([&] { return ! peer.diffs().empty(); }));
    const auto claim = peer.diffs().front();
    ASSERT_TRUE (claim.__isset.channel);
    EXPECT_EQ (claim.source_index, claim.channel);
    EXPECT_EQ (claim.name.substr (0, 3), std::string ("0") + std::to_string (claim.channel + 1) + " ");

    // A change through the host's parameter API streams out once the claim is answered,
    // whether it came before the answer or after.
    const auto before = peer.diffs().size();
    auto* gain = instance->getParameters()[3];
    ASSERT_EQ (gain->getName (64), "Gain");
    gain->setValueNotifyingHost (0.5f);
    ASSERT_TRUE (wait_until (
        [&]
        {
            const auto diffs = peer.diffs();
            return diffs.size() > before && diffs.back().__isset.gain;
        }));
    EXPECT_FALSE (peer.diffs().back().__isset.channel);
}

// Linux hosts such as Ardour make and delete VST3 views on their GUI thread. Until a view is
// attached there, the plug-in's own copy of JUCE runs its messages on a thread of its own,
// and the VST3 wrapper holds that copy's message-manager lock around building and deleting
// the editor. JUCE's VST3 host does the same from this test's main thread.

#include "HostTestSettings.h"
#include "PluginComponentTree.h"
#include "Support/RendererPeer.h"
#include "Support/TestEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using zorv::test::run_message_loop_until;

namespace
{
// Bounds only: the link retries once a second, and a sanitizer build on a busy machine
// takes seconds more to connect and claim.
constexpr int link_timeout_ms = 30000;

std::unique_ptr<juce::AudioPluginInstance> load_vst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, ZORV_VST3_PATH);
    if (descriptions.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
}

std::string vst3_library_path()
{
    return juce::File (ZORV_VST3_PATH).getChildFile ("Contents/x86_64-linux/ZORV.so").getFullPathName().toStdString();
}

// The assertion lines in the plug-in's logs below HOME: its assertions go to its log file,
// not to stderr.
std::vector<std::string> logged_assertions()
{
    std::vector<std::string> found;
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Logs");
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "ZORV*.log"))
    {
        juce::StringArray lines;
        file.readLines (lines);
        for (const auto& line : lines)
            if (line.contains ("JUCE Assertion failure"))
                found.push_back (line.toStdString());
    }
    return found;
}

// What was logged after `before`, which the log only ever extends.
std::vector<std::string> logged_since (const std::vector<std::string>& before)
{
    auto now = logged_assertions();
    for (const auto& line : before)
        if (const auto it = std::find (now.begin(), now.end(), line); it != now.end())
            now.erase (it);
    return now;
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A host window holding the hosted editor: showing it attaches the plug-in's view.
struct HostWindow
{
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : window ("host", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        window.setUsingNativeTitleBar (false);
        window.setContentNonOwned (&editor, true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);
    }

    ~HostWindow() { window.clearContentComponent(); }

    juce::DocumentWindow window;
};
} // namespace

// A session load: the host asks every instance for a view and drops it again before any
// view is attached, so the plug-in's own message thread is running all the while.
TEST (HostedVst3EditorThreads, BuiltAndDeletedOffThePluginsMessageThreadLogNoAssertion)
{
    auto first = load_vst3();
    auto second = load_vst3();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    const auto before = logged_assertions();

    for (int round = 0; round < 2; ++round)
        for (auto* instance : { first.get(), second.get() })
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            juce::Thread::sleep (50); // the plug-in's thread runs the editor's timers and updates meanwhile
        }

    const auto logged = logged_since (before);
    EXPECT_TRUE (logged.empty()) << joined (logged);
}

// An editor built while the plug-in's own thread runs its messages goes on working on the
// host's thread once its view is attached, and the instance goes on ticking on the plug-in's
// thread again once the view is gone.
TEST (HostedVst3EditorThreads, EditorWorksAfterItsViewMovesTheMessagesToTheHostThread)
{
    auto instance = load_vst3();
    ASSERT_NE (instance, nullptr);
    const auto before = logged_assertions();
    const zorv::test::PluginComponentTree tree (vst3_library_path());
    ASSERT_TRUE (tree.found());

    std::unique_ptr<zorv::test::RendererPeer> peer;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Thread::sleep (200); // ticks, failed connections and status updates on the plug-in's thread

        const HostWindow host (*editor);
        ASSERT_TRUE (run_message_loop_until ([&] { return tree.contains_type ("12PluginEditor"); }, 5000));

        // Only now a renderer answers: the claim reaches the editor on the host's thread.
        zorv::test::RendererPeer::Options options;
        options.address = zorv::test::hosted_renderer_address();
        options.port = zorv::test::hosted_renderer_port;
        options.claim_answer = 1;
        peer = std::make_unique<zorv::test::RendererPeer> (options);
        const auto shows_claim = [&]
        {
            const auto texts = tree.label_texts();
            return std::find (texts.begin(), texts.end(), "Channel claimed") != texts.end();
        };
        EXPECT_TRUE (run_message_loop_until (shows_claim, link_timeout_ms));
    }

    const auto diffs_before = peer->diffs().size();
    instance->getParameters()[3]->setValueNotifyingHost (0.25f);
    EXPECT_TRUE (run_message_loop_until ([&] { return peer->diffs().size() > diffs_before; }, link_timeout_ms));

    const auto logged = logged_since (before);
    EXPECT_TRUE (logged.empty()) << joined (logged);
}

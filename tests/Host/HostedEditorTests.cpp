#include "HostEditorWindow.h"
#include "HostedPlugins.h"
#include "HostedRenderer.h"
#include "PluginComponentTree.h"
#include "Support/HostileTexts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
struct PluginFile
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make_format;
    const char* path;
    bool has_track_properties;
};

std::ostream& operator<< (std::ostream& stream, const PluginFile& plugin)
{
    return stream << plugin.name;
}

const PluginFile vst3 { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH, true };
const PluginFile vst2 { "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH, false };

using zorv::test::pump_host_until;
using OpenEditor = zorv::test::HostEditorWindow;

std::string vst3_library_path()
{
    return zorv::test::hosted_vst3_library_path();
}

std::unique_ptr<juce::AudioPluginInstance> load (const PluginFile& plugin)
{
    return zorv::test::load_plugin_file (*plugin.make_format(), plugin.path);
}

bool pump_until (const std::function<bool()>& condition, int timeout_ms)
{
    return pump_host_until (condition, timeout_ms);
}

// Collects what the process writes to stderr, where JUCE logs its assertions (the hosted
// plug-in's as well as the host's own).
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        saved = ::dup (2);
        const auto fd = ::fileno (file);
        ::dup2 (fd, 2);
    }

    ~StderrCapture() { restore(); }

    // The captured text; stderr is back to normal afterwards (and shows the text too).
    std::string finish()
    {
        restore();
        std::string text;
        std::rewind (file);
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
            text.append (buffer, n);
        std::fputs (text.c_str(), stderr);
        return text;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        saved = -1;
    }

    std::FILE* file = std::tmpfile();
    int saved = -1;
};

// The assertion lines of the captured text. The host's VST3 wrapper asserts that state is
// saved and loaded on the message thread, which real hosts do not promise: those lines are
// the host's own and are left out.
std::vector<std::string> plugin_assertions (const std::string& text)
{
    std::vector<std::string> found;
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    for (const auto& line : lines)
        if (line.contains ("JUCE Assertion failure") && ! line.contains ("juce_VST3PluginFormat.cpp"))
            found.push_back (line.toStdString());
    return found;
}

// Saves, loads and renames the track on a thread of its own, as hosts do while the user
// works in the editor. Bounded in count; stop() waits a bounded time while pumping the
// host's message loop, which the VST3 host's state calls lock.
class BackgroundHostWork
{
public:
    BackgroundHostWork (juce::AudioPluginInstance& instance, bool rename_track)
        : thread ([this, &instance, rename_track] { run (instance, rename_track); })
    {
    }

    ~BackgroundHostWork() { stop(); }

    bool stop()
    {
        stopping = true;
        const auto finished_in_time = pump_until ([this] { return finished.load(); }, 20000);
        if (! finished_in_time)
        {
            // A deadlock: nothing sensible is left to do in this process.
            std::fputs ("background host work did not finish: deadlock\n", stderr);
            std::abort();
        }
        if (thread.joinable())
            thread.join();
        return finished_in_time;
    }

    int rounds() const { return completed_rounds; }

private:
    void run (juce::AudioPluginInstance& instance, bool rename_track)
    {
        for (int round = 0; round < 2000 && ! stopping; ++round)
        {
            juce::MemoryBlock state;
            instance.getStateInformation (state);
            if (state.getSize() > 0)
                instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            if (rename_track)
            {
                juce::AudioProcessor::TrackProperties track;
                track.name = "Track " + juce::String (round % 7);
                track.colour = juce::Colour::fromHSV (static_cast<float> (round % 10) / 10.0f, 0.5f, 0.8f, 1.0f);
                instance.updateTrackProperties (track);
            }
            ++completed_rounds;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        finished = true;
    }

    std::atomic<bool> stopping { false };
    std::atomic<bool> finished { false };
    std::atomic<int> completed_rounds { 0 };
    std::thread thread;
};

class HostedEditor : public testing::TestWithParam<PluginFile>
{
};

TEST_P (HostedEditor, OpensAndClosesWhileTheHostSavesLoadsAndRenames)
{
    StderrCapture capture;
    {
        auto instance = load (GetParam());
        ASSERT_NE (instance, nullptr) << "cannot load " << GetParam().path;
        ASSERT_TRUE (instance->hasEditor());

        BackgroundHostWork work (*instance, GetParam().has_track_properties);
        for (int cycle = 0; cycle < 6; ++cycle)
        {
            OpenEditor open (*instance);
            ASSERT_NE (open.editor, nullptr) << "cycle " << cycle;
            EXPECT_EQ (instance->getActiveEditor(), open.editor.get());
            // The editor stays open while the host saves, loads and renames a few times.
            const auto rounds = work.rounds();
            EXPECT_TRUE (pump_until ([&] { return work.rounds() >= rounds + 3; }, 10000)) << "cycle " << cycle;
            EXPECT_GT (open.editor->getWidth(), 0);
            // The host paints its part of the window too.
            const auto image = open.window.createComponentSnapshot (open.window.getLocalBounds());
            EXPECT_TRUE (image.isValid());
        }
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        work.stop();
        EXPECT_GT (work.rounds(), 0);

        // The renames reached the plug-in: a freshly opened editor shows the track's name.
        if (GetParam().has_track_properties)
        {
            OpenEditor open (*instance);
            const zorv::test::PluginComponentTree tree (vst3_library_path());
            const auto shows_track_name = [&]
            {
                const auto texts = tree.label_texts();
                return std::any_of (
                    texts.begin(), texts.end(), [] (const std::string& text) { return text.rfind ("Track ", 0) == 0; });
            };
            EXPECT_TRUE (pump_until (shows_track_name, 5000));
        }
    }
    const auto assertions = plugin_assertions (capture.finish());
    EXPECT_TRUE (assertions.empty()) << assertions.front();
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedEditor,
                          testing::Values (vst3, vst2),
                          [] (const testing::TestParamInfo<PluginFile>& info)
                          { return std::string (info.param.name); });
} // namespace

namespace
{
// A VST3 instance with its editor open, on a renderer that answers its claim.
class HostedVst3EditorOnARenderer : public testing::Test
{
protected:
    void SetUp() override
    {
        // A connected instance edits its own parameters, which JUCE's VST3 host cannot take
        // while it is still setting the instance up: the renderer starts once it is loaded.
        instance = load (vst3);
        ASSERT_NE (instance, nullptr);
        peer = std::make_unique<zorv::test::RendererPeer> (zorv::test::hosted_renderer_options());
        open = std::make_unique<OpenEditor> (*instance);
        ASSERT_NE (open->editor, nullptr);

        // Once attached, the plug-in's messages run on this thread, so its components can be
        // read between two turns of the loop.
        tree = std::make_unique<zorv::test::PluginComponentTree> (vst3_library_path());
        ASSERT_TRUE (tree->found());
        ASSERT_TRUE (pump_until ([&] { return tree->contains_type ("12PluginEditor"); }, 5000));
    }

    bool shows (const std::string& text) const
    {
        const auto texts = tree->label_texts();
        return std::find (texts.begin(), texts.end(), text) != texts.end();
    }

    void close()
    {
        tree.reset();
        open.reset();
        peer.reset();
        instance.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<zorv::test::RendererPeer> peer;
    std::unique_ptr<OpenEditor> open;
    std::unique_ptr<zorv::test::PluginComponentTree> tree;
};
} // namespace

TEST_F (HostedVst3EditorOnARenderer, ShowsTheClaimedChannelInItsStatusLine)
{
    ASSERT_TRUE (pump_until ([&] { return shows ("Channel claimed"); }, 10000));
    EXPECT_FALSE (peer->diffs().empty());
}

// Renderer errors of any bytes reach the built plug-in with its editor open: the status line
// shows them well-formed, and nothing is written past a buffer (the sanitizer stage loads the
// plug-in built with AddressSanitizer).
TEST_F (HostedVst3EditorOnARenderer, ShowsTextsOfAnyBytesWellFormed)
{
    StderrCapture capture;
    ASSERT_TRUE (pump_until ([&] { return shows ("Channel claimed"); }, 10000));
    for (const auto& c : zorv::test::hostile_texts())
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (peer->post_error (c.bytes));
        EXPECT_TRUE (pump_until ([&] { return shows (c.shown); }, 5000));
    }
    close();

    const auto output = capture.finish();
    EXPECT_TRUE (zorv::test::is_valid_utf8 (output));
    const auto assertions = plugin_assertions (output);
    EXPECT_TRUE (assertions.empty()) << assertions.front();
}

// Hosts give every plug-in view the same run loop (JUCE's own VST3 host does), so the
// plug-in's messages and 20 ms tick run on it while any editor is open. One instance and
// its editor going must leave the other instances on that loop.
TEST (HostedVst3Editor, ClosingOneEditorLeavesTheOtherInstanceTicking)
{
    // Connected instances edit their own parameters, which JUCE's VST3 host cannot take
    // while it is still setting an instance up: the renderer starts once both are loaded.
    auto first = load (vst3);
    auto second = load (vst3);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
    auto first_editor = std::make_unique<OpenEditor> (*first);
    OpenEditor second_editor (*second);
    ASSERT_NE (first_editor->editor, nullptr);
    ASSERT_NE (second_editor.editor, nullptr);

    // Both claims are answered, so changes stream from here on.
    const auto claims = [&]
    {
        const auto diffs = peer.diffs();
        return std::count_if (diffs.begin(), diffs.end(), [] (const auto& diff) { return diff.__isset.channel; });
    };
    ASSERT_TRUE (pump_until ([&] { return claims() >= 2; }, 10000));

    first_editor.reset();
    first.reset();

    const auto before = peer.diffs().size();
    auto* x = second->getParameters()[0];
    ASSERT_EQ (x->getName (64), "X");
    x->setValueNotifyingHost (0.9f);
    // A few ticks on an idle machine; the bound leaves room for a loaded one. Without the
    // run loop the change never goes out while the editor is open.
    EXPECT_TRUE (pump_until (
        [&]
        {
            const auto diffs = peer.diffs();
            return std::any_of (diffs.begin() + static_cast<std::ptrdiff_t> (before),
                                diffs.end(),
                                [] (const auto& diff) { return diff.__isset.position; });
        },
        5000));
}

/*
 * Tests how the scene state follows the own source's channel, keeps remote sources keyed by
 * channel, drops out-of-range channels and hands work from other threads to the message thread.
 * The helpers find remote sources, build saved state blocks on a chosen channel and load them.
 * They drive drags of the own source in two ways: as the view does under the write lock, or as the
 * renderer relays them through the link. run_alongside pairs a second thread with message-thread
 * steps and calls run_handed_over_work after each step, as the update tick would. GestureThreads
 * counts the host gestures and how many of them arrived off the message thread.
 */
#include "Support/ModelValues.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "Support/ThriftBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using zorv::test::make_position;
using zorv::test::make_source;
using zorv::test::TestableProcessor;

namespace
{
// The gestures a host sees, and how many reached it off the message thread. Safe to
// call from any thread, as a host's own listener must be.
struct GestureThreads : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { count (begun); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { count (ended); }

    // Every gesture is counted once, and again in off_message_thread when there is no message
    // manager or the caller is not on its thread.
    void count (std::atomic<int>& counter)
    {
        ++counter;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++off_message_thread;
    }

    // Atomic, because gestures may arrive from a host or connect thread while the test thread
    // reads the counts.
    std::atomic<int> begun { 0 }, ended { 0 }, off_message_thread { 0 };
};

// The own channel yields nullptr, so callers never hover or select the own source through this
// helper; otherwise it yields the scene's source on that channel, which the race test still checks
// for null.
Source* remote (TestableProcessor& processor, int channel)
{
    return channel == processor.scene.own_channel() ? nullptr : processor.source_in_scene (channel);
}

juce::MemoryBlock block_on_channel (TestableProcessor& processor, int channel)
{
    // Only the source's channel is changed; every other part of the saved state stays as the
    // processor holds it now.
    auto state = processor.copy_plugin_state();
    state.source.channel = channel;
    const auto bytes = zorv::test::to_bytes (state);
    return { bytes.data(), bytes.size() };
}

void load (TestableProcessor& processor, const juce::MemoryBlock& block)
{
    // setStateInformation takes the size as int, hence the cast from the block's size.
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Runs one step on another thread and one on the message thread, round after round,
// with the work the other thread hands over run as the update tick would run it.
void run_alongside (int rounds,
                    const std::function<void (int)>& other_thread_step,
                    const std::function<void (int)>& message_thread_step,
                    SceneState& scene)
{
    // The message-thread loop waits on started so its rounds overlap the other thread's rounds
    // instead of running after them.
    std::atomic<bool> started { false };
    std::thread other (
        [&]
        {
            started = true;
            for (int i = 0; i < rounds; ++i)
            {
                other_thread_step (i);
                // Yielding after each step gives the message thread room to interleave with it.
                std::this_thread::yield();
            }
        });
    while (! started)
        std::this_thread::yield();

    for (int i = 0; i < rounds; ++i)
    {
        message_thread_step (i);
        // Work handed over during the step is run before the next round, as the tick runs it
        // between view updates.
        scene.run_handed_over_work();
    }
    other.join();
    // After the join, one more run picks up whatever the other thread handed over in its last
    // rounds.
    scene.run_handed_over_work();
}

// The view's drag of the own source, as the scene view makes it under the lock.
void view_drags_own_source (TestableProcessor& processor, int pointer, double x)
{
    processor.scene.with_write_lock (
        [&]
        {
            auto* own = processor.own_source_in_scene();
            // begin_drag is called only when the pointer drags nothing yet, so repeated calls
            // continue one drag and open its six gestures once.
            if (processor.scene.dragged_source (pointer) == nullptr)
                processor.scene.begin_drag (own, pointer);
            // Only x moves; y and z stay 0.
            processor.scene.drag (own, make_position (x, 0.0, 0.0), pointer);
        });
}

// Another instance's drag of the own source, relayed by the renderer and run by the tick.
void renderer_drags_own_source (TestableProcessor& processor, double x)
{
    // The channel is read at each call, so after a state load the relay targets the own source's
    // new channel.
    const auto channel = processor.scene.own_channel();
    processor.link.drag_begin (channel);
    processor.link.source_dragged (channel, make_position (x, 0.5, 0.0));
    processor.link.drag_end (channel);
}
} // namespace

//==============================================================================
TEST (SceneState, ChannelChangeOntoAnotherSourceHidesItAndMovingAwayShowsItAgain)
{
    TestableProcessor processor;
    const auto own = processor.scene.own_channel();
    // A channel the own source does not use.
    const int other = own + 3;
    auto theirs = make_source (other, "theirs");
    theirs.position = make_position (0.25, 0.5, -0.25);
    processor.link.post_source_states ({ theirs });
    // Pointer 1 hovers the other source before the own source moves onto its channel.
    processor.scene.with_write_lock ([&] { processor.scene.add_hovered (remote (processor, other), 1); });

    processor.scene.change_own_channel (other);
    // The channel appears once in the walk, for the own source only.
    EXPECT_THAT (processor.walk(), testing::ElementsAre (other)) << "only the own source on its channel";
    EXPECT_EQ (processor.copy_remote_sources().count (other), 0u);
    EXPECT_FALSE (processor.scene.is_hovered (other)) << "a hidden source keeps no hover";

    // Changes relayed meanwhile still reach it.
    SourceDiff diff;
    // The diff names the hidden source's channel and changes only its name.
    diff.source_index = other;
    diff.__set_name ("renamed");
    processor.link.apply_source_diff (diff);

    // Moving back shows the remote source again, with the diff applied and its position as posted.
    processor.scene.change_own_channel (own);
    EXPECT_THAT (processor.walk(), testing::ElementsAre (own, other));
    const auto back = processor.copy_remote_sources().at (other);
    EXPECT_EQ (back.name.substr (0, 7), "renamed");
    EXPECT_EQ (back.position, theirs.position);

    // The one that shows again can be hovered as before.
    processor.scene.with_write_lock ([&] { processor.scene.add_hovered (remote (processor, other), 1); });
    EXPECT_TRUE (processor.scene.is_hovered (other));
}

TEST (SceneState, StateLoadOntoAnotherSourcesChannelAndBackKeepsThatSource)
{
    TestableProcessor processor;
    const auto own = processor.scene.own_channel();
    processor.link.post_source_states ({ make_source (own + 2, "theirs") });

    // Loading a state on the other source's channel hides that source, as change_own_channel does.
    load (processor, block_on_channel (processor, own + 2));
    EXPECT_THAT (processor.walk(), testing::ElementsAre (own + 2));
    load (processor, block_on_channel (processor, own));
    // Loading back onto the old channel shows the remote source again after the own one.
    EXPECT_THAT (processor.walk(), testing::ElementsAre (own, own + 2));
}

// A test name and the channel that a diff for the source on channel 4 carries.
struct RemoteDiffCase
{
    const char* name;
    int diff_channel;
};

class RemoteDiffCarryingAChannel : public testing::TestWithParam<RemoteDiffCase>
{
};

// Sources are kept by channel: a relayed change that names another channel changes the
// rest of the source and leaves it, and every table, where it was.
TEST_P (RemoteDiffCarryingAChannel, KeepsTheSourceAndTheTablesWhereTheyWere)
{
    TestableProcessor processor;
    processor.link.post_source_states ({ make_source (4), make_source (6) });
    processor.scene.with_write_lock ([&] { processor.scene.add_hovered (remote (processor, 4), 0); });

    SourceDiff diff;
    diff.source_index = 4;
    // The diff carries a channel other than 4 in every case but its_own.
    diff.__set_channel (GetParam().diff_channel);
    diff.__set_name ("moved?");
    processor.link.apply_source_diff (diff);

    const auto sources = processor.copy_remote_sources();
    ASSERT_EQ (sources.count (4), 1u);
    // The channel stays 4 in every case, including 300 and -1.
    EXPECT_EQ (sources.at (4).channel, 4);
    EXPECT_EQ (sources.at (4).name.substr (0, 6), "moved?");
    // The hover by pointer 0 still points at channel 4 after the diff.
    EXPECT_TRUE (processor.scene.is_hovered (4));

    // The pointer moves on to the other source: nothing stale holds it back.
    processor.scene.with_write_lock (
        [&]
        {
            // remove_hovered returns the channel that pointer 0 was hovering.
            EXPECT_EQ (processor.scene.remove_hovered (0), 4);
            processor.scene.add_hovered (remote (processor, 6), 0);
        });
    EXPECT_TRUE (processor.scene.is_hovered (6));
    EXPECT_FALSE (processor.scene.is_hovered (4));
}

INSTANTIATE_TEST_SUITE_P (Channels,
                          RemoteDiffCarryingAChannel,
                          testing::Values (RemoteDiffCase { "another", 9 },
                                           RemoteDiffCase { "its_own", 4 },
                                           RemoteDiffCase { "outside_the_table", 300 },
                                           RemoteDiffCase { "negative", -1 }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (SceneState, SourcesOnChannelsOutsideTheTableAreDroppedAndLoggedOncePerConnection)
{
    const std::string warning = "channels outside 1 to 256";
    zorv::test::LogCapture log;
    TestableProcessor processor;
    // Of these four sources only the one on channel 7 is expected to enter the scene.
    const std::vector<Source> scene { make_source (-1), make_source (256), make_source (1 << 20), make_source (7) };

    // Three posts of the same scene log the warning only once.
    for (int i = 0; i < 3; ++i)
        processor.link.post_source_states (scene);
    EXPECT_THAT (processor.walk(), testing::ElementsAre (processor.scene.own_channel(), 7));
    EXPECT_EQ (log.count_containing (warning), 1);

    // on_connected starts a new connection, so the next post logs the warning again.
    processor.link.on_connected();
    processor.link.post_source_states (scene);
    EXPECT_EQ (log.count_containing (warning), 2);
    processor.link.on_disconnected();
    // No assertion failed during any of the posts or the disconnect.
    EXPECT_EQ (log.assertion_failures(), 0);
}

//==============================================================================
// A host thread's state load moves the own source at once, but its drag, hover and
// selection end on the message thread, where hosts take gesture ends.
TEST (SceneStateThreads, StateLoadOnAHostThreadEndsTheOwnDragOnTheMessageThread)
{
    TestableProcessor processor;
    const auto own = processor.scene.own_channel();
    processor.link.post_source_states ({ make_source (own + 1) });
    GestureThreads gestures;
    processor.addListener (&gestures);

    // The view's drag with pointer 0 opens the own source's six gestures.
    view_drags_own_source (processor, 0, 0.25);
    processor.scene.with_write_lock (
        [&]
        {
            processor.scene.add_hovered (processor.own_source_in_scene(), 0);
            processor.scene.add_selected (processor.own_source_in_scene(), 0);
            // Pointer 0 hovers and selects the own source, while pointer 1 hovers the remote
            // source on the channel the load will move onto.
            processor.scene.add_hovered (remote (processor, own + 1), 1);
        });
    // ASSERT stops the test here if the drag did not open six gestures, since every later count
    // builds on them.
    ASSERT_EQ (gestures.begun, 6);

    const auto block = block_on_channel (processor, own + 1);
    // The load runs on a thread of its own, as a host thread would call it.
    std::thread host ([&] { load (processor, block); });
    host.join();
    EXPECT_EQ (processor.copy_plugin_state().source.channel, own + 1) << "the saved state is loaded at once";
    EXPECT_EQ (gestures.ended, 0) << "no gesture end from the host thread";

    // The test thread counts as the message thread here, as off_message_thread staying 0 shows;
    // this run ends the drag and clears hover and selection.
    processor.scene.run_handed_over_work(); // the next tick
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.ended, 6);
    EXPECT_EQ (gestures.off_message_thread, 0);
    // Both the old and the new channel of the own source are checked.
    for (const auto channel : { own, own + 1 })
    {
        EXPECT_FALSE (processor.scene.is_dragged (channel)) << channel;
        EXPECT_FALSE (processor.scene.is_hovered (channel)) << channel;
        EXPECT_FALSE (processor.scene.is_selected (channel)) << channel;
    }

    // The own source can be dragged again on its new channel.
    view_drags_own_source (processor, 0, 0.5);
    EXPECT_TRUE (processor.scene.is_dragged (own + 1));
    // Ends the new drag so none of its gestures stays open.
    processor.scene.with_write_lock ([&] { processor.scene.end_drag (0); });
}

TEST (SceneStateThreads, DisconnectReportedOnTheConnectThreadClearsTheSceneOnTheMessageThread)
{
    TestableProcessor processor;
    processor.link.post_source_states ({ make_source (3), make_source (5) });
    processor.scene.with_write_lock ([&] { processor.scene.add_hovered (remote (processor, 3), 0); });

    // The disconnect is reported from another thread, as the connect thread reports it.
    std::thread connect_thread ([&] { processor.link.on_disconnected(); });
    connect_thread.join();
    EXPECT_FALSE (processor.is_connected());
    // The hover on channel 3 survives until the handed-over work runs.
    EXPECT_TRUE (processor.scene.is_hovered (3)) << "nothing the view reads changed off the message thread";

    // Only this run clears the remote sources and the hover that pointed at one of them.
    processor.scene.run_handed_over_work();
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    EXPECT_FALSE (processor.scene.is_hovered (3));
}

// Races that ThreadSanitizer finds: another thread reports disconnects, or loads states,
// while the message thread runs relayed drags of the own source, drags it in the view and
// reads the hovered source as the view paints. Bounded in count.
TEST (SceneStateThreads, RelayedDragAgainstDisconnectReports)
{
    TestableProcessor processor;
    GestureThreads gestures;
    processor.addListener (&gestures);
    constexpr int rounds = 300;

    double read_back = 0.0;
    run_alongside (
        rounds,
        [&] (int) { processor.link.on_disconnected(); }, // as the connect thread reports
        [&] (int i)
        {
            processor.link.post_source_states ({ make_source (3), make_source (5) });
            processor.scene.with_write_lock (
                [&]
                {
                    // A hover is added only when pointer 1 hovers nothing and channel 3 still has
                    // a source, which a disconnect may have cleared.
                    if (processor.scene.hovered_source (1) == nullptr)
                        if (auto* source = remote (processor, 3))
                            processor.scene.add_hovered (source, 1);
                });
            view_drags_own_source (processor, 0, i * 0.001);
            // Three relayed drags per round, each opening and closing its own gestures.
            for (int relayed = 0; relayed < 3; ++relayed)
                renderer_drags_own_source (processor, i * 0.002);
            // Reads the hovered source outside the lock, as a paint would; the posted sources keep
            // a default position, so read_back must stay 0.
            if (const auto* hovered = processor.scene.hovered_source (1))
                read_back += hovered->position.x;
        },
        processor.scene);
    // Clearing the pointer tables before the listener goes lets the gestures of any drag still
    // open reach it, so begun can equal ended.
    processor.scene.with_write_lock ([&] { processor.scene.clear_pointer_tables(); });
    processor.removeListener (&gestures);

    EXPECT_EQ (gestures.begun, gestures.ended);
    EXPECT_EQ (gestures.off_message_thread, 0);
    EXPECT_EQ (read_back, 0.0);
}

TEST (SceneStateThreads, RelayedDragAgainstStateLoads)
{
    TestableProcessor processor;
    const auto own = processor.scene.own_channel();
    const auto here = block_on_channel (processor, own);
    // Both blocks are built before any thread starts, so the loads only read them.
    const auto there = block_on_channel (processor, own + 2);
    GestureThreads gestures;
    processor.addListener (&gestures);
    constexpr int rounds = 300;

    run_alongside (
        rounds,
        [&] (int i) { load (processor, i % 2 == 0 ? there : here); }, // as a host thread loads
        [&] (int i)
        {
            processor.link.post_source_states ({ make_source (own + 2), make_source (own + 4) });
            view_drags_own_source (processor, 0, i * 0.001);
            renderer_drags_own_source (processor, i * 0.002);
            // The result is discarded; the walk only reads the scene as the view's poll would.
            processor.walk(); // the view's poll
        },
        processor.scene);
    processor.scene.with_write_lock ([&] { processor.scene.clear_pointer_tables(); });
    processor.removeListener (&gestures);

    EXPECT_EQ (gestures.begun, gestures.ended);
    EXPECT_EQ (gestures.off_message_thread, 0);
    // Round 299 is odd, so the last load put the own source back on its own channel.
    EXPECT_EQ (processor.copy_plugin_state().source.channel, own);
    // channel_use_count is a static count across instances: own is used once, by this processor,
    // and own + 2 is no longer used after the move back.
    EXPECT_EQ (ZorvanePlugAudioProcessor::channel_use_count (own), 1);
    EXPECT_EQ (ZorvanePlugAudioProcessor::channel_use_count (own + 2), 0);
}

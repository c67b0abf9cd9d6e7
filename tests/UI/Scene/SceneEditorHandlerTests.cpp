/*
 * Tests Scene_editor_handler's hovered, selected and dragged tables and its posting of work to
 * scene editors. Each table maps a pointer slot to a source and keeps a reverse index from channel
 * to slot. TestHandler supplies sources and locks that simply run the function, and TestEditor
 * records what drain pulls from its queue. One parameterised suite runs every table test on each
 * table through TableKind. Snapshot and consistent show that a rejected call left the six
 * containers untouched and that both directions still agree, while misuse is counted as located
 * assertion failures in the captured log.
 */
#include "UI/Scene/Scene_editor_handler.h"

#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>
#include <vector>

using kx::model::zorvane::Source;

namespace
{
// The smallest owner of a scene: its sources in a vector, no locks of its own.
class TestHandler : public Scene_editor_handler
{
public:
    std::vector<Source> sources;

    // The locks just run fn on the calling thread, so these tests check bookkeeping, not locking.
    void with_write_lock (const std::function<void()>& fn) override { fn(); }
    void with_read_lock (const std::function<void()>& fn) override { fn(); }
    // Visiting stops at the first source for which fn returns false.
    void for_each_source (const std::function<bool (const Source&)>& fn) override
    {
        for (const auto& source : sources)
            if (! fn (source))
                return;
    }
    glm::mat4 get_transform() override { return glm::mat4 (1.0f); }

    using Scene_editor_handler::add_to_table;
    using Scene_editor_handler::remove_from_table;
};

class TestEditor : public Scene_editor
{
public:
    int resets = 0;
    std::vector<Source> updates;

    void sources_reset() override { ++resets; }
    void source_updated (const Source& source) override { updates.push_back (source); }

    // Runs every queued work item, as an editor would on its own thread.
    int drain()
    {
        std::function<void (Scene_editor*)> item;
        int count = 0;
        while (queue.try_dequeue (item))
        {
            item (this);
            ++count;
        }
        return count;
    }
};

Source source_on (int channel)
{
    Source source;
    source.channel = channel;
    return source;
}

// The log names each assertion by the handler's source file and a position in it, so counts can be
// taken per check.
std::string assertion_at (int line)
{
    return "Scene_editor_handler.cpp:" + std::to_string (line);
}

// Everything the handler keeps, so a test can tell that nothing was touched.
struct Snapshot
{
    Scene_editor_handler::Source_table hovered, selected, dragged;
    Scene_editor_handler::Slot_index hovered_slots, selected_slots, dragged_slots;

    // Copying all six containers lets a later comparison catch any change the calls in between
    // made.
    explicit Snapshot (const Scene_editor_handler& h)
        : hovered (h.hovered_sources),
          selected (h.selected_sources),
          dragged (h.dragged_sources),
          hovered_slots (h.hovered_slot_of_channel),
          selected_slots (h.selected_slot_of_channel),
          dragged_slots (h.dragged_slot_of_channel)
    {
    }

    bool operator== (const Snapshot& o) const
    {
        return hovered == o.hovered && selected == o.selected && dragged == o.dragged &&
               hovered_slots == o.hovered_slots && selected_slots == o.selected_slots &&
               dragged_slots == o.dragged_slots;
    }
};

// Entry p holds a source of channel c exactly when the reverse entry c is p.
testing::AssertionResult consistent (const Scene_editor_handler::Source_table& table,
                                     const Scene_editor_handler::Slot_index& reverse)
{
    // Every held source's channel must name its slot back. The reverse index is read at that
    // channel, so held channels must be in range.
    for (int p = 0; p < Scene_editor_handler::max_pointers; ++p)
        if (const auto* s = table[static_cast<std::size_t> (p)])
            if (reverse[static_cast<std::size_t> (s->channel)] != p)
                return testing::AssertionFailure()
                       << "pointer " << p << " holds channel " << s->channel << " but its reverse entry is not " << p;
    // Every slot a channel names must hold a source of that channel, and -1 marks a channel that
    // is held nowhere.
    for (int c = 0; c < Scene_editor_handler::num_channels; ++c)
    {
        const auto p = reverse[static_cast<std::size_t> (c)];
        if (p == -1)
            continue;
        const auto* s = table[static_cast<std::size_t> (p)];
        if (s == nullptr || s->channel != c)
            return testing::AssertionFailure()
                   << "channel " << c << " names pointer " << p << ", which does not hold it";
    }
    return testing::AssertionSuccess();
}

// One of the three tables with the operations that serve it.
struct TableKind
{
    const char* name;
    std::function<void (Scene_editor_handler&, Source*, int)> add;
    std::function<int (Scene_editor_handler&, int)> remove;
    std::function<bool (const Scene_editor_handler&, int)> holds;
    // Pointers to members let the fixture reach the running table's own containers through
    // handler.* without naming the table.
    Scene_editor_handler::Source_table Scene_editor_handler::*table;
    Scene_editor_handler::Slot_index Scene_editor_handler::*reverse;
    std::function<Source*(const Scene_editor_handler&, int)> read;
};

const TableKind hovered { "hovered",
                          [] (Scene_editor_handler& h, Source* s, int p) { h.add_hovered (s, p); },
                          [] (Scene_editor_handler& h, int p) { return h.remove_hovered (p); },
                          [] (const Scene_editor_handler& h, int c) { return h.is_hovered (c); },
                          &Scene_editor_handler::hovered_sources,
                          &Scene_editor_handler::hovered_slot_of_channel,
                          [] (const Scene_editor_handler& h, int p) { return h.hovered_source (p); } };
const TableKind selected { "selected",
                           [] (Scene_editor_handler& h, Source* s, int p) { h.add_selected (s, p); },
                           [] (Scene_editor_handler& h, int p) { return h.remove_selected (p); },
                           [] (const Scene_editor_handler& h, int c) { return h.is_selected (c); },
                           &Scene_editor_handler::selected_sources,
                           &Scene_editor_handler::selected_slot_of_channel,
                           [] (const Scene_editor_handler& h, int p) { return h.selected_source (p); } };
const TableKind dragged { "dragged",
                          [] (Scene_editor_handler& h, Source* s, int p) { h.begin_drag (s, p); },
                          [] (Scene_editor_handler& h, int p) { return h.end_drag (p); },
                          [] (const Scene_editor_handler& h, int c) { return h.is_dragged (c); },
                          &Scene_editor_handler::dragged_sources,
                          &Scene_editor_handler::dragged_slot_of_channel,
                          [] (const Scene_editor_handler& h, int p) { return h.dragged_source (p); } };

class SceneEditorHandlerTable : public testing::TestWithParam<TableKind>
{
protected:
    TestHandler handler;
    zorv::test::LogCapture log;
    // Channels 0, 7 and 255 are the first, a middle and the last channel the tables accept; 256 is
    // rejected further down.
    Source first = source_on (0), middle = source_on (7), last = source_on (255);

    const TableKind& kind() const { return GetParam(); }
    const Scene_editor_handler::Source_table& table() const { return handler.*(kind().table); }
    const Scene_editor_handler::Slot_index& reverse() const { return handler.*(kind().reverse); }
    testing::AssertionResult tables_consistent() const { return consistent (table(), reverse()); }
    // Counting log lines that contain one check's location tells which check fired and how often.
    int assertions_at (int line) const { return log.count_containing (assertion_at (line)); }
};
} // namespace

TEST (SceneEditorHandler, StartsEmpty)
{
    zorv::test::LogCapture log;
    TestHandler handler;

    for (const auto* table : { &handler.hovered_sources, &handler.selected_sources, &handler.dragged_sources })
        for (const auto* entry : *table)
            EXPECT_EQ (entry, nullptr);
    for (const auto* reverse :
         { &handler.hovered_slot_of_channel, &handler.selected_slot_of_channel, &handler.dragged_slot_of_channel })
        for (const auto slot : *reverse)
            EXPECT_EQ (slot, -1);
    for (int channel = 0; channel < Scene_editor_handler::num_channels; ++channel)
        EXPECT_FALSE (handler.is_hovered (channel) || handler.is_selected (channel) || handler.is_dragged (channel));
    EXPECT_TRUE (handler.scene_editors.empty());
    EXPECT_EQ (log.assertion_failures(), 0);
}

TEST_P (SceneEditorHandlerTable, AddAndRemoveKeepBothSidesInStep)
{
    kind().add (handler, &first, 0);
    kind().add (handler, &middle, 5);
    // Slots 0 and 319 are the table's ends, since 319 is accepted while 320 is rejected further
    // down.
    kind().add (handler, &last, 319);

    EXPECT_EQ (kind().read (handler, 0), &first);
    EXPECT_EQ (kind().read (handler, 5), &middle);
    EXPECT_EQ (kind().read (handler, 319), &last);
    EXPECT_EQ (reverse()[7], 5);
    EXPECT_EQ (reverse()[255], 319);
    EXPECT_TRUE (kind().holds (handler, 0) && kind().holds (handler, 7) && kind().holds (handler, 255));
    EXPECT_FALSE (kind().holds (handler, 1));
    EXPECT_TRUE (tables_consistent());

    // remove hands back the channel of the source it took out, here 7 from slot 5.
    EXPECT_EQ (kind().remove (handler, 5), 7);
    EXPECT_EQ (kind().read (handler, 5), nullptr);
    EXPECT_FALSE (kind().holds (handler, 7));
    EXPECT_TRUE (tables_consistent());

    // The pointer and the channel are free again, also for each other.
    kind().add (handler, &middle, 6);
    EXPECT_EQ (reverse()[7], 6);
    EXPECT_EQ (kind().remove (handler, 0), 0);
    EXPECT_EQ (kind().remove (handler, 6), 7);
    EXPECT_EQ (kind().remove (handler, 319), 255);
    EXPECT_TRUE (tables_consistent());
    EXPECT_EQ (log.assertion_failures(), 0);
}

TEST_P (SceneEditorHandlerTable, OnlyItsOwnTableChanges)
{
    const Snapshot before (handler);
    // An add followed by a remove must restore all six containers exactly. While the source is
    // held, only the running table reports channel 7.
    kind().add (handler, &middle, 3);
    kind().remove (handler, 3);
    EXPECT_TRUE (Snapshot (handler) == before);

    kind().add (handler, &middle, 3);
    int tables_holding = 0;
    for (const auto& check : { hovered, selected, dragged })
        tables_holding += check.holds (handler, 7) ? 1 : 0;
    EXPECT_EQ (tables_holding, 1);
}

// A second add for a held pointer or a held channel is a caller's mistake: asserted,
// and the tables keep what they held.
TEST_P (SceneEditorHandlerTable, DoubleAddsAreAssertedAndChangeNothing)
{
    kind().add (handler, &middle, 2);
    const Snapshot before (handler);
    Source other = source_on (9);
    Source same_channel = source_on (7);

    kind().add (handler, &other, 2);
    EXPECT_EQ (assertions_at (169), 1) << "entry of the pointer not empty";
    EXPECT_EQ (assertions_at (171), 1) << "a reverse entry already names the pointer";

    kind().add (handler, &same_channel, 4);
    EXPECT_EQ (assertions_at (170), 1) << "reverse entry of the channel taken";
    EXPECT_EQ (assertions_at (172), 1) << "a source of that channel already held";

    // Failure count: the taken slot 2 gave two, the taken channel 7 gave two, and re-adding the
    // same source at the same slot trips all four checks, for eight in all.
    kind().add (handler, &middle, 2);
    EXPECT_EQ (log.assertion_failures(), 8);

    EXPECT_TRUE (Snapshot (handler) == before);
    EXPECT_TRUE (tables_consistent());
    EXPECT_EQ (kind().remove (handler, 2), 7);
    EXPECT_FALSE (kind().holds (handler, 7));
}

TEST_P (SceneEditorHandlerTable, PointersOutsideTheTableTouchNothing)
{
    kind().add (handler, &middle, 0);
    const Snapshot before (handler);

    // Each pointer outside the table trips two checks in add and one each in remove and read, four
    // per value. Over five values, each of those four checks fires five times.
    for (const int pointer : { -1, 320, 321, INT_MIN, INT_MAX })
    {
        const auto failures_before = log.assertion_failures();
        Source source = source_on (100);
        kind().add (handler, &source, pointer);
        EXPECT_EQ (kind().remove (handler, pointer), -1);
        EXPECT_EQ (kind().read (handler, pointer), nullptr);
        EXPECT_EQ (log.assertion_failures(), failures_before + 4) << pointer;
    }
    EXPECT_EQ (assertions_at (166), 5);
    EXPECT_EQ (assertions_at (167), 5);
    EXPECT_EQ (assertions_at (180), 5);
    EXPECT_EQ (assertions_at (193), 5);
    EXPECT_TRUE (Snapshot (handler) == before);
}

TEST_P (SceneEditorHandlerTable, UnusableSourcesTouchNothing)
{
    const Snapshot before (handler);
    Source no_channel = source_on (-1), too_high = source_on (256);

    // A channel of -1, a channel of 256 and a null source each trip the same single check once.
    kind().add (handler, &no_channel, 1);
    kind().add (handler, &too_high, 1);
    kind().add (handler, nullptr, 1);

    EXPECT_EQ (assertions_at (168), 3);
    EXPECT_EQ (log.assertion_failures(), 3);
    EXPECT_TRUE (Snapshot (handler) == before);
}

TEST_P (SceneEditorHandlerTable, RemovingAnEmptyEntryReturnsMinusOne)
{
    EXPECT_EQ (kind().remove (handler, 12), -1);
    EXPECT_EQ (assertions_at (182), 1);
    EXPECT_EQ (log.assertion_failures(), 1);
}

// A source whose channel changed while it was entered (a state loaded on a host thread
// moves the own source before the message thread ends its entries) is removed under the
// channel it was entered with: the entry and its reverse entry both go.
TEST_P (SceneEditorHandlerTable, SourceWhoseChannelMovedIsRemovedUnderItsEnteredChannel)
{
    for (const int moved_to : { 300, 9 })
    {
        // The channel first moves out of range (300), then onto another valid channel (9). Both
        // times remove must return 7, empty slot 8 and free channel 7. Restoring 7 lets the next
        // pass, and the add after the loop, enter it under 7 again.
        kind().add (handler, &middle, 8);
        middle.channel = moved_to;

        EXPECT_EQ (kind().remove (handler, 8), 7) << moved_to;
        EXPECT_EQ (kind().read (handler, 8), nullptr);
        EXPECT_FALSE (kind().holds (handler, 7));
        middle.channel = 7;
        EXPECT_TRUE (tables_consistent());
    }
    EXPECT_EQ (log.assertion_failures(), 0);

    // The channel is free for another source at once.
    kind().add (handler, &middle, 3);
    EXPECT_TRUE (kind().holds (handler, 7));
}

TEST_P (SceneEditorHandlerTable, ChannelsOutsideTheRangeAreNeverHeld)
{
    // Neighbouring memory that an unchecked read would find.
    handler.hovered_slot_of_channel.fill (1);
    handler.selected_slot_of_channel.fill (1);
    handler.dragged_slot_of_channel.fill (1);

    // Four out-of-range channels each return false and assert once, even though every reverse
    // entry reads 1.
    for (const int channel : { -1, 256, INT_MIN, INT_MAX })
        EXPECT_FALSE (kind().holds (handler, channel)) << channel;
    EXPECT_EQ (log.assertion_failures(), 4);
}

// Each instantiation is named after its table, for example
// Tables/SceneEditorHandlerTable.AddAndRemoveKeepBothSidesInStep/hovered.
INSTANTIATE_TEST_SUITE_P (Tables,
                          SceneEditorHandlerTable,
                          testing::Values (hovered, selected, dragged),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (SceneEditorHandler, IsAssertionsNameTheirLines)
{
    zorv::test::LogCapture log;
    TestHandler handler;
    // Each query with a channel outside 0 to 255 logs one assertion at its own location after
    // JUCE's failure prefix, so the three checks can be told apart.
    handler.is_hovered (-1);
    handler.is_selected (256);
    handler.is_dragged (-5);
    EXPECT_EQ (log.count_containing ("JUCE Assertion failure in " + assertion_at (93)), 1);
    EXPECT_EQ (log.count_containing ("JUCE Assertion failure in " + assertion_at (99)), 1);
    EXPECT_EQ (log.count_containing ("JUCE Assertion failure in " + assertion_at (106)), 1);
}

TEST (SceneEditorHandler, BaseDragChangesNothing)
{
    zorv::test::LogCapture log;
    TestHandler handler;
    Source source = source_on (4);
    handler.begin_drag (&source, 1);
    const Snapshot before (handler);

    kx::model::zorvane::Position p;
    p.x = 0.5;
    // The base drag neither moves the source, whose x stays 0, nor touches any table. Even a null
    // source with slot 999 raises no assertion.
    handler.drag (&source, p, 1);
    handler.drag (nullptr, p, 999);

    EXPECT_TRUE (Snapshot (handler) == before);
    EXPECT_EQ (source.position.x, 0.0);
    EXPECT_EQ (handler.end_drag (1), 4);
    EXPECT_EQ (log.assertion_failures(), 0);
}

//==============================================================================
TEST (SceneEditorHandlerEditors, WithoutEditorsPostingDoesNothing)
{
    zorv::test::LogCapture log;
    TestHandler handler;
    // With no editors registered, a post does nothing. A source on channel -1 still trips the
    // channel check once.
    handler.post_source_to_editors (source_on (3));
    handler.post_sources_reset_to_editors();
    EXPECT_EQ (log.assertion_failures(), 0);

    handler.post_source_to_editors (source_on (-1));
    EXPECT_EQ (log.count_containing (assertion_at (71)), 1);
}

TEST (SceneEditorHandlerEditors, EveryEditorGetsItsOwnCopy)
{
    zorv::test::LogCapture log;
    TestHandler handler;
    TestEditor first, second;
    handler.scene_editors = { &first, &second };

    // The name changes after posting, yet each editor receives "Snare", because the queued item
    // holds a copy taken at posting. Each editor's queue gets exactly one item per post.
    auto source = source_on (12);
    source.name = "Snare";
    handler.post_source_to_editors (source);
    source.name = "changed after posting";

    EXPECT_EQ (first.drain(), 1);
    EXPECT_EQ (second.drain(), 1);
    ASSERT_EQ (first.updates.size(), 1u);
    EXPECT_EQ (first.updates[0].name, "Snare");
    EXPECT_EQ (second.updates[0], first.updates[0]);
    EXPECT_NE (&second.updates[0], &first.updates[0]);

    // A reset is one queued item per editor and calls sources_reset once on each.
    handler.post_sources_reset_to_editors();
    EXPECT_EQ (first.drain(), 1);
    EXPECT_EQ (first.resets, 1);
    EXPECT_EQ (second.drain(), 1);
    EXPECT_EQ (second.resets, 1);
    EXPECT_EQ (log.assertion_failures(), 0);
}

TEST (SceneEditorHandlerEditors, PostingFromSeveralThreadsLosesNothing)
{
    TestHandler handler;
    TestEditor editor;
    handler.scene_editors.insert (&editor);

    // Four threads each post 200 sources on their own channel, 0 to 3, which also index
    // per_channel. A single drain must find all 800 items, 200 per channel.
    constexpr int threads = 4, posts_per_thread = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back (
            [&handler, t]
            {
                for (int i = 0; i < posts_per_thread; ++i)
                    handler.post_source_to_editors (source_on (t));
            });
    // Joining every thread before draining means all posts have finished, so the count is final.
    for (auto& poster : posters)
        poster.join();

    EXPECT_EQ (editor.drain(), threads * posts_per_thread);
    std::vector<int> per_channel (threads, 0);
    for (const auto& update : editor.updates)
        ++per_channel[static_cast<std::size_t> (update.channel)];
    EXPECT_EQ (per_channel, std::vector<int> (threads, posts_per_thread));
}

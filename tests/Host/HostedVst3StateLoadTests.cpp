// Ardour 7 holds a lock of its own around loading a state or preset into a VST3 instance, and
// its restartComponent takes that lock again: a plug-in that asks for a restart from inside
// setComponentState hangs it for good. These tests host the built VST3 as such a host does,
// with a handler that counts a call from inside the load instead of hanging, and check that
// the host hears of the loaded values once the load has returned, and only on its own thread.

#include "HostedRenderer.h"
#include "Vst3HostFrame.h"
#include "Vst3PluginInstance.h"
#include "Vst3PluginModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace Steinberg;
using zorv::test::Vst3HostFrame;
using zorv::test::Vst3PluginInstance;
using zorv::test::Vst3PluginModule;

// A bound only: the restart comes from the plug-in's message loop, which a sanitizer build on
// a busy machine runs late.
constexpr int restart_timeout_ms = 20000;

// A host's component handler in Ardour's manner: the host holds the instance's lock around a
// state load, and restartComponent takes that lock before it re-reads the parameter values.
// A call on the loading thread during the load would deadlock there; here it is counted and
// answered at once.
class LockingComponentHandler : public Vst::IComponentHandler
{
public:
    struct Restart
    {
        int32 flags;
        std::thread::id thread;
        std::vector<double> values; // of the watched parameters, read in the call
    };

    virtual ~LockingComponentHandler() = default;

    // Every restart re-reads these parameters of the controller.
    void watch (Vst::IEditController& controller, std::vector<Vst::ParamID> ids)
    {
        const std::lock_guard<std::mutex> guard (instance_lock);
        watched_controller = &controller;
        watched_ids = std::move (ids);
    }

    // A state load as the host runs it: under the instance's lock, on a thread marked as loading.
    void load (const std::function<void()>& run_load)
    {
        const std::lock_guard<std::mutex> guard (instance_lock);
        loading_thread = std::this_thread::get_id();
        run_load();
        loading_thread = std::thread::id();
    }

    // The host has let go of this handler: any later call is a fault.
    void let_go() { gone = true; }

    // Hands out the host's run loop to whoever asks the handler for one, as Ardour's does once
    // a plug-in window has been open (null: none).
    void offer_run_loop (Steinberg::Linux::IRunLoop* loop) { run_loop = loop; }

    std::size_t value_restarts() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return count_value_restarts();
    }

    bool wait_for_value_restarts (std::size_t count, int timeout_ms)
    {
        std::unique_lock<std::mutex> guard (mutex);
        return changed.wait_for (
            guard, std::chrono::milliseconds (timeout_ms), [&] { return count_value_restarts() >= count; });
    }

    std::vector<Restart> restarts() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return seen;
    }

    int calls_inside_load() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return inside_load;
    }

    int calls_after_let_go() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return after_let_go;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        std::unique_lock<std::mutex> guard (mutex);
        if (gone)
        {
            ++after_let_go;
            return kResultOk;
        }
        if (loading_thread.load() == std::this_thread::get_id())
        {
            ++inside_load;
            return kResultOk;
        }
        guard.unlock();

        Restart restart { flags, std::this_thread::get_id(), {} };
        {
            const std::lock_guard<std::mutex> instance_guard (instance_lock);
            if (watched_controller != nullptr)
                for (const auto id : watched_ids)
                    restart.values.push_back (watched_controller->getParamNormalized (id));
        }

        guard.lock();
        seen.push_back (std::move (restart));
        changed.notify_all();
        return kResultOk;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    // The plug-in's own notice that one of its parameters changed.
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        edited.push_back (id);
        return kResultOk;
    }

    std::vector<Vst::ParamID> take_edits()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::exchange (edited, {});
    }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID interface_id, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interface_id, FUnknown::iid) ||
            FUnknownPrivate::iidEqual (interface_id, Vst::IComponentHandler::iid))
        {
            *object = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        if (run_loop != nullptr && FUnknownPrivate::iidEqual (interface_id, Linux::IRunLoop::iid))
        {
            *object = run_loop;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    // Owned by the test, which outlives every instance that holds it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::size_t count_value_restarts() const
    {
        std::size_t count = 0;
        for (const auto& restart : seen)
            if ((restart.flags & Vst::kParamValuesChanged) != 0)
                ++count;
        return count;
    }

    std::mutex instance_lock;
    std::atomic<std::thread::id> loading_thread {};
    Vst::IEditController* watched_controller = nullptr;
    std::vector<Vst::ParamID> watched_ids;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Restart> seen;
    std::vector<Vst::ParamID> edited;
    int inside_load = 0;
    int after_let_go = 0;
    std::atomic<bool> gone { false };
    Steinberg::Linux::IRunLoop* run_loop = nullptr;
};

// The values a saved state sets, as the host's normalised parameter values.
struct SourceValues
{
    double x;
    double z;
};

constexpr SourceValues first_values { 0.75, 0.25 };
constexpr SourceValues second_values { 0.25, 0.5 };

// A case of a parameterised test: its name and what it varies.
template <typename Value>
struct NamedCase
{
    const char* name;
    Value value;
};

template <typename Value>
std::ostream& operator<< (std::ostream& stream, const NamedCase<Value>& named)
{
    return stream << named.name;
}

template <typename Value>
std::string case_name (const testing::TestParamInfo<NamedCase<Value>>& info)
{
    return info.param.name;
}

const LockingComponentHandler::Restart*
first_value_restart (const std::vector<LockingComponentHandler::Restart>& restarts)
{
    for (const auto& restart : restarts)
        if ((restart.flags & Vst::kParamValuesChanged) != 0)
            return &restart;
    return nullptr;
}

class HostedVst3StateLoad : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (module.loaded()) << module.error(); }

    // The state of an instance whose source sits at the given place. Auto Z is off, so z is
    // the parameter's own.
    std::vector<char> saved_state (SourceValues values)
    {
        LockingComponentHandler handler;
        Vst3PluginInstance source (module, &handler);
        EXPECT_TRUE (source.created());
        source.set_parameter (source.find_parameter ("Auto Z"), 0.0);
        source.set_parameter (source.find_parameter ("X"), values.x);
        source.set_parameter (source.find_parameter ("Z"), values.z);
        return source.save_state();
    }

    // Has the handler re-read "X", "Z" and "Auto Z" in every restart.
    static void watch_position (LockingComponentHandler& handler, Vst3PluginInstance& instance)
    {
        const auto x = instance.find_parameter ("X");
        const auto z = instance.find_parameter ("Z");
        const auto auto_z = instance.find_parameter ("Auto Z");
        ASSERT_GE (x, 0);
        ASSERT_GE (z, 0);
        ASSERT_GE (auto_z, 0);
        handler.watch (instance.edit_controller(),
                       { instance.parameter_id (x), instance.parameter_id (z), instance.parameter_id (auto_z) });
    }

    static void expect_values (const LockingComponentHandler::Restart& restart, SourceValues values)
    {
        ASSERT_EQ (restart.values.size(), 3u);
        EXPECT_NEAR (restart.values[0], values.x, 1.0e-4);
        EXPECT_NEAR (restart.values[1], values.z, 1.0e-4);
        EXPECT_EQ (restart.values[2], 0.0);
    }

    Vst3PluginModule module { ZORV_VST3_PATH };
};

// Another instance's editor is open in the host's window, so the plug-in's messages run on
// this thread's run loop, and only while it runs: a restart asked for meanwhile waits.
class HostedVst3StateLoadQueued : public HostedVst3StateLoad
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (HostedVst3StateLoad::SetUp());
        ASSERT_TRUE (frame.opened()) << "no X display";
        ASSERT_TRUE (open_editor.created());
        ASSERT_TRUE (open_editor.attach_view (frame, frame.parent_window()));
    }

    // Runs the host's loop until it has run every message posted before.
    void run_host_loop_until_drained()
    {
        // The open editor's instance loads a state too: its restart comes after all of them.
        const auto before = open_editor_handler.value_restarts();
        open_editor_handler.load ([&] { EXPECT_TRUE (open_editor.load_state (open_editor_state)); });
        ASSERT_TRUE (
            frame.run_until ([&] { return open_editor_handler.value_restarts() > before; }, restart_timeout_ms));
    }

    // The host's window outlives the view in it.
    Vst3HostFrame frame;
    LockingComponentHandler open_editor_handler;
    Vst3PluginInstance open_editor { module, &open_editor_handler };
    std::vector<char> open_editor_state = saved_state (second_values);
};

// What the host offers the plug-in to reach its thread with.
enum class HostLoop
{
    none,
    handlers_run_loop,
    contexts_run_loop,
    view_on_the_hosts_run_loop
};

class HostedVst3StateLoadThreads : public HostedVst3StateLoad, public testing::WithParamInterface<NamedCase<HostLoop>>
{
};

// The host's own thread (this one) is the only one it may be called on. With a view, the
// plug-in's messages run on the host's run loop; with a run loop handed out, the plug-in sets a
// timer on it; either way the restart comes from the loop, after the load. A host that offers
// neither is not called at all (from the plug-in's own thread it would be a fault), and reads the
// loaded values itself once the load has returned, as JUCE's and Ardour's hosts do.
TEST_P (HostedVst3StateLoadThreads, TheHostHearsOfTheLoadedValuesOnItsOwnThreadOnceTheLoadHasReturned)
{
    const auto state = saved_state (first_values);
    ASSERT_FALSE (state.empty());

    const auto offered = GetParam().value;
    // The host's window outlives the view in it; it is also the host's run loop.
    Vst3HostFrame frame;
    LockingComponentHandler handler;
    if (offered == HostLoop::handlers_run_loop)
        handler.offer_run_loop (&frame);
    if (offered == HostLoop::contexts_run_loop)
        module.offer_run_loop (&frame);
    Vst3PluginInstance target (module, &handler);
    ASSERT_TRUE (target.created());
    ASSERT_NO_FATAL_FAILURE (watch_position (handler, target));
    if (offered == HostLoop::view_on_the_hosts_run_loop)
    {
        ASSERT_TRUE (frame.opened()) << "no X display";
        ASSERT_TRUE (target.attach_view (frame, frame.parent_window()));
    }
    const auto before = handler.restarts().size();

    handler.load ([&] { EXPECT_TRUE (target.load_state (state)); });
    EXPECT_EQ (handler.calls_inside_load(), 0) << "restartComponent was called from inside the load";
    const auto heard = [&] { return handler.value_restarts() > 0; };

    if (offered == HostLoop::none)
    {
        // What such a host reads back right after the load.
        const SourceValues read { target.parameter (target.find_parameter ("X")),
                                  target.parameter (target.find_parameter ("Z")) };
        EXPECT_NEAR (read.x, first_values.x, 1.0e-4);
        EXPECT_NEAR (read.z, first_values.z, 1.0e-4);
        // Nothing reaches the host later either, from whatever thread.
        EXPECT_FALSE (handler.wait_for_value_restarts (1, 1000));
        EXPECT_FALSE (frame.run_until (heard, 200));
    }
    else
    {
        EXPECT_TRUE (frame.run_until (heard, restart_timeout_ms));
        const auto restarts = handler.restarts();
        const std::vector<LockingComponentHandler::Restart> after (
            restarts.begin() + static_cast<std::ptrdiff_t> (before), restarts.end());
        const auto* restart = first_value_restart (after);
        ASSERT_NE (restart, nullptr) << "the host never heard of the loaded values";
        expect_values (*restart, first_values);
    }

    for (const auto& restart : handler.restarts())
        EXPECT_EQ (restart.thread, std::this_thread::get_id()) << "not on the host's thread";
    EXPECT_EQ (frame.refused_timers(), 0) << "the restart's timer did not answer for FUnknown";
    target.remove_view();
    module.offer_run_loop (nullptr);
}

INSTANTIATE_TEST_SUITE_P (HostLoops,
                          HostedVst3StateLoadThreads,
                          testing::Values (NamedCase<HostLoop> { "NoRunLoop", HostLoop::none },
                                           NamedCase<HostLoop> { "HandlersRunLoop", HostLoop::handlers_run_loop },
                                           NamedCase<HostLoop> { "ContextsRunLoop", HostLoop::contexts_run_loop },
                                           NamedCase<HostLoop> { "ViewOnTheHostsRunLoop",
                                                                 HostLoop::view_on_the_hosts_run_loop }),
                          case_name<HostLoop>);

// A host reopening a project gives the instance the state it saved: nothing changes, so the
// plug-in edits no parameter, neither in the load nor in the ticks after it (a host records
// each edit). The host hears of the load only as the restart after which it re-reads values.
TEST_F (HostedVst3StateLoad, LoadingTheStateItJustSavedEditsNoParameter)
{
    for (const auto& mode : zorv::test::position_modes)
    {
        SCOPED_TRACE (mode.what);
        LockingComponentHandler handler;
        Vst3PluginInstance instance (module, &handler);
        ASSERT_TRUE (instance.created());
        zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
        const auto diff_on = [&] (int connection) { return zorv::test::diff_arrived_on (peer, connection); };
        ASSERT_TRUE (zorv::test::wait_until ([&] { return diff_on (0); }, restart_timeout_ms));
        instance.set_parameter (instance.find_parameter ("Auto Z"), mode.automatic_height);
        instance.set_parameter (instance.find_parameter ("Polar"), mode.polar);

        std::mt19937 random (1213);
        std::uniform_real_distribution<double> normalised (0.0, 1.0);
        for (int round = 0; round < 4; ++round)
        {
            // Values off every grid, once through each parameter's 0..1 form.
            for (const auto* title : { "X",
                                       "Y",
                                       "Z",
                                       "Gain",
                                       "LFE",
                                       "Volume Attenuation",
                                       "Presence Attenuation",
                                       "Azimuth",
                                       "Elevation",
                                       "Radius" })
                instance.set_parameter (instance.find_parameter (title), normalised (random));
            // A tick converts them (and the automatic height) and sends them.
            const auto diffs_before = peer.diffs().size();
            ASSERT_TRUE (
                zorv::test::wait_until ([&] { return peer.diffs().size() > diffs_before; }, restart_timeout_ms));

            const auto state = instance.save_state();
            handler.take_edits();
            handler.load ([&] { EXPECT_TRUE (instance.load_state (state)); });
            // The load reconnects: a diff on the new connection comes from a tick after it.
            ASSERT_TRUE (zorv::test::wait_until ([&] { return diff_on (round + 1); }, restart_timeout_ms));

            EXPECT_THAT (handler.take_edits(), testing::IsEmpty()) << "round " << round;
            EXPECT_EQ (handler.calls_inside_load(), 0);
        }
    }
}

// Some hosts' streams tell their size and hand a state out in parts: it loads whole all the same.
TEST_F (HostedVst3StateLoad, AStateHandedOutInPartsLoadsWhole)
{
    const auto state = saved_state (first_values);
    ASSERT_FALSE (state.empty());
    for (const auto part_size : { 1, 7, 64 })
    {
        SCOPED_TRACE (part_size);
        LockingComponentHandler handler;
        Vst3PluginInstance target (module, &handler);
        ASSERT_TRUE (target.created());
        handler.load ([&] { EXPECT_TRUE (target.load_state (state, part_size)); });
        EXPECT_NEAR (target.parameter (target.find_parameter ("X")), first_values.x, 1.0e-4);
        EXPECT_NEAR (target.parameter (target.find_parameter ("Z")), first_values.z, 1.0e-4);
        EXPECT_EQ (target.parameter (target.find_parameter ("Auto Z")), 0.0);
    }
}

// A host that loads several presets in a row is told once, and re-reads the last one's values.
TEST_F (HostedVst3StateLoadQueued, LoadsBeforeTheRestartRunsShareOneRestart)
{
    const auto first = saved_state (first_values);
    const auto second = saved_state (second_values);
    LockingComponentHandler handler;
    Vst3PluginInstance target (module, &handler);
    ASSERT_TRUE (target.created());
    ASSERT_NO_FATAL_FAILURE (watch_position (handler, target));

    for (const auto* state : { &first, &first, &second })
        handler.load ([&] { EXPECT_TRUE (target.load_state (*state)); });
    ASSERT_NO_FATAL_FAILURE (run_host_loop_until_drained());

    EXPECT_EQ (handler.calls_inside_load(), 0);
    const auto restarts = handler.restarts();
    ASSERT_EQ (restarts.size(), 1u);
    EXPECT_NE (restarts[0].flags & Vst::kParamValuesChanged, 0);
    EXPECT_EQ (restarts[0].thread, std::this_thread::get_id());
    expect_values (restarts[0], second_values);
}

// The host let go of its handler before the restart ran: the handler must not be called any
// more, and a controller already gone must not be touched.
enum class LetGo
{
    handler_removed,
    controller_terminated,
    controller_released
};

void let_go (Vst3PluginInstance& target, LetGo how)
{
    switch (how)
    {
        case LetGo::handler_removed:
            target.set_component_handler (nullptr);
            break;
        case LetGo::controller_terminated:
            target.terminate_controller();
            break;
        case LetGo::controller_released:
            target.release_controller();
            break;
    }
}

const auto ways_to_let_go = testing::Values (NamedCase<LetGo> { "HandlerRemoved", LetGo::handler_removed },
                                             NamedCase<LetGo> { "ControllerTerminated", LetGo::controller_terminated },
                                             NamedCase<LetGo> { "ControllerReleased", LetGo::controller_released });

// The restart on its way through the plug-in's messages on the host's run loop.
class HostedVst3StateLoadLetGo : public HostedVst3StateLoadQueued, public testing::WithParamInterface<NamedCase<LetGo>>
{
};

TEST_P (HostedVst3StateLoadLetGo, NoRestartReachesAHandlerTheControllerHasLetGoOf)
{
    const auto state = saved_state (first_values);
    LockingComponentHandler handler;
    Vst3PluginInstance target (module, &handler);
    ASSERT_TRUE (target.created());

    handler.load ([&] { EXPECT_TRUE (target.load_state (state)); });
    let_go (target, GetParam().value);
    handler.let_go();
    ASSERT_NO_FATAL_FAILURE (run_host_loop_until_drained());

    EXPECT_EQ (handler.calls_inside_load(), 0);
    EXPECT_EQ (handler.calls_after_let_go(), 0);
    EXPECT_TRUE (handler.restarts().empty());
}

INSTANTIATE_TEST_SUITE_P (Ways, HostedVst3StateLoadLetGo, ways_to_let_go, case_name<LetGo>);

// The restart on its way as a timer on the run loop that the handler hands out (no view): a
// controller that goes takes its timer off the host's loop, which runs on well past it.
class HostedVst3StateLoadTimerLetGo : public HostedVst3StateLoad, public testing::WithParamInterface<NamedCase<LetGo>>
{
};

TEST_P (HostedVst3StateLoadTimerLetGo, NoRestartReachesAHandlerTheControllerHasLetGoOf)
{
    const auto state = saved_state (first_values);
    Vst3HostFrame run_loop;
    LockingComponentHandler handler;
    handler.offer_run_loop (&run_loop);
    Vst3PluginInstance target (module, &handler);
    ASSERT_TRUE (target.created());

    handler.load ([&] { EXPECT_TRUE (target.load_state (state)); });
    let_go (target, GetParam().value);
    handler.let_go();
    run_loop.run_until ([] { return false; }, 300);

    EXPECT_EQ (handler.calls_inside_load(), 0);
    EXPECT_EQ (handler.calls_after_let_go(), 0);
    EXPECT_TRUE (handler.restarts().empty());
}

INSTANTIATE_TEST_SUITE_P (Ways, HostedVst3StateLoadTimerLetGo, ways_to_let_go, case_name<LetGo>);
} // namespace

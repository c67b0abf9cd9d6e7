// The editor is built and deleted by whichever thread holds the message-manager lock:
// Linux VST3 hosts do it on their GUI thread while the framework's own thread still runs the
// plug-in's messages.

#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "UI/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using zorv::test::run_message_loop_until;

namespace
{
// Runs `work` on a thread of its own that holds the message-manager lock meanwhile, as such
// a host does, while this thread goes on running the messages.
bool run_on_host_thread_holding_the_lock (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            {
                const juce::MessageManagerLock lock;
                work();
            }
            done = true;
        });
    const auto finished = run_message_loop_until ([&] { return done.load(); }, 10000);
    host.join();
    return finished;
}
} // namespace

TEST (EditorThreadRule, BuiltAndDeletedOnAHostThreadHoldingTheLockAssertsNothingAndWorksMeanwhile)
{
    const zorv::test::LogCapture log;
    zorv::test::TestableProcessor processor;
    processor.scene.set_filter ("01");

    std::unique_ptr<PluginEditor> editor;
    int repaints_when_built = 0;
    ASSERT_TRUE (run_on_host_thread_holding_the_lock (
        [&]
        {
            editor.reset (static_cast<PluginEditor*> (processor.createEditor()));
            repaints_when_built = editor->scene_editor->repaint_requests();
        }));
    ASSERT_NE (editor, nullptr);

    // The stored search text reached the scene view while it was built; its timer then runs
    // on the message thread, and its first poll finds the own source.
    EXPECT_EQ (editor->scene_editor->filter, "01");
    EXPECT_TRUE (
        run_message_loop_until ([&] { return editor->scene_editor->repaint_requests() > repaints_when_built; }, 5000));

    ASSERT_TRUE (run_on_host_thread_holding_the_lock ([&] { editor.reset(); }));
    EXPECT_EQ (log.assertion_failures(), 0) << testing::PrintToString (log.messages());
}

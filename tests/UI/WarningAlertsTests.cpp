// An instance's warning alerts are windows of its own: shown on the message thread, closed by
// the editor and at the latest by the instance, always on the message thread or with its lock
// held, and never shown once their owner has gone.

#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"
#include "UI/WarningAlerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using zorv::test::run_message_loop_until;
using zorv::test::run_posted_messages;

namespace
{
const juce::String title ("Failed to load Plugin State");

// The alert windows with the title on the desktop, read on the message thread.
int alerts_on_desktop()
{
    int found = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            found += alert->getName() == title ? 1 : 0;
    return found;
}

bool alert_shows()
{
    return run_message_loop_until ([] { return alerts_on_desktop() == 1; }, 5000);
}

// Runs `work` on a thread of its own, as a host's thread, while this one runs the messages.
bool run_on_host_thread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            work();
            done = true;
        });
    const auto finished = run_message_loop_until ([&] { return done.load(); }, 10000);
    host.join();
    return finished;
}

// A refused block, as a host hands a damaged project to the instance.
void refuse_a_block (ZorvanePlugAudioProcessor& processor)
{
    const unsigned char truncated[] = { 0x0c, 0x00, 0x01 };
    processor.setStateInformation (truncated, static_cast<int> (sizeof (truncated)));
}

// A processor that shows its warnings as alert windows, as in a host.
struct AlertingProcessor : zorv::test::TestableProcessor
{
    AlertingProcessor() { warning_handler = nullptr; }
};
} // namespace

TEST (WarningAlerts, AskedForOnAHostThreadItShowsOnTheMessageThreadUntilClosed)
{
    WarningAlerts alerts;
    ASSERT_TRUE (run_on_host_thread ([&] { alerts.show (title, "why"); }));
    ASSERT_TRUE (alert_shows());
    EXPECT_EQ (alerts.outstanding(), 1);

    alerts.close_all();
    EXPECT_EQ (alerts_on_desktop(), 0);
    EXPECT_EQ (alerts.outstanding(), 0);
}

TEST (WarningAlerts, ItsButtonClosesIt)
{
    WarningAlerts alerts;
    alerts.show (title, "why");
    ASSERT_TRUE (alert_shows());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            alert->triggerButtonClick (TRANS ("OK"));
    EXPECT_TRUE (run_message_loop_until ([&] { return alerts_on_desktop() == 0 && alerts.outstanding() == 0; }, 5000));
}

TEST (WarningAlerts, OneAskedForWhenItsOwnerGoesNeverShows)
{
    auto alerts = std::make_unique<WarningAlerts>();
    alerts->show (title, "why");
    alerts.reset();
    ASSERT_TRUE (run_posted_messages());
    EXPECT_EQ (alerts_on_desktop(), 0);
}

// A host thread that ends the instance without the message thread's lock: the alerts go with
// the lock taken, while the message thread runs on.
TEST (WarningAlerts, AnOwnerEndedOnAHostThreadClosesItsAlertsUnderTheLock)
{
    const zorv::test::LogCapture log;
    auto alerts = std::make_unique<WarningAlerts>();
    alerts->show (title, "why");
    ASSERT_TRUE (alert_shows());

    ASSERT_TRUE (run_on_host_thread ([&] { alerts.reset(); }));
    EXPECT_EQ (alerts_on_desktop(), 0);
    EXPECT_EQ (log.assertion_failures(), 0) << testing::PrintToString (log.messages());
}

// What an instance's alert goes with: its editor, or else the instance itself.
TEST (WarningAlerts, ARefusedBlocksAlertGoesWithTheEditor)
{
    AlertingProcessor processor;
    auto editor = std::unique_ptr<PluginEditor> (static_cast<PluginEditor*> (processor.createEditor()));
    refuse_a_block (processor);
    ASSERT_TRUE (alert_shows());

    editor.reset();
    EXPECT_EQ (alerts_on_desktop(), 0);
}

TEST (WarningAlerts, ARefusedBlocksAlertShownWithoutAnEditorGoesWithTheInstance)
{
    const zorv::test::LogCapture log;
    auto processor = std::make_unique<AlertingProcessor>();
    ASSERT_TRUE (run_on_host_thread ([&] { refuse_a_block (*processor); }));
    ASSERT_TRUE (alert_shows());

    // Ended by a host's thread holding the lock, as the wrappers do.
    ASSERT_TRUE (run_on_host_thread (
        [&]
        {
            const juce::MessageManagerLock lock;
            processor.reset();
        }));
    EXPECT_EQ (alerts_on_desktop(), 0);
    EXPECT_EQ (log.assertion_failures(), 0) << testing::PrintToString (log.messages());
}

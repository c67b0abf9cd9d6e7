// The plug-in's windows when a host closes what it opened: the alert of a refused state is up
// while the host closes the editor, removes the instance (and another one) and unloads the
// library, as the project's own hosts do it. Each window must be deleted on the thread that
// runs the plug-in's messages, or with its lock held. A window that the framework deleted at
// its shutdown, on the host's thread while the plug-in's own thread could paint it, logged the
// framework's assertions and could read freed memory, which the sanitizer stage reports.

#include "ClassicVst2Host.h"
#include "HostedPlugins.h"
#include "HostedRenderer.h"
#include "PluginComponentTree.h"
#include "PluginLogs.h"
#include "StateBlockCases.h"
#include "Support/XTestSupport.h"
#include "Vst3HostFrame.h"
#include "Vst3PluginInstance.h"
#include "Vst3PluginModule.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace vst = zorv::test::classic_vst2;
using zorv::test::Bytes;

const char* const alert_type = "N4juce11AlertWindowE";
const char* const editor_type = "12PluginEditor";
const std::string alert_title = "Failed to load Plugin State";

// The instance's own block with a position that is not a number.
Bytes refused_block (const Bytes& saved)
{
    return zorv::test::hostile_block ("xNaN").make (saved);
}

int alert_windows()
{
    return zorv::test::count_own_windows_named (alert_title);
}

// One format through its own host: instances by number, at most one editor each.
class OwnHost
{
public:
    virtual ~OwnHost() = default;

    virtual std::string load_error() const = 0;
    virtual bool add_instance() = 0;
    virtual testing::AssertionResult open_editor (int instance) = 0;
    virtual void close_editor (int instance) = 0;
    // Hands the instance a block it refuses.
    virtual void refuse_block (int instance) = 0;
    // Runs the library's messages on this thread (an editor is open) until the condition holds.
    virtual bool run_messages_until (const std::function<bool()>& condition, int timeout_ms) = 0;
    // The host's end of an instance; with the editor open, the host closes it first.
    virtual void remove_instance (int instance) = 0;

    // Removes the instances still there and unloads the library.
    void unload()
    {
        for (int i = 0; i < instances_added(); ++i)
            remove_instance (i);
        unload_library();
    }

    // Read on the thread that runs the library's messages only.
    const zorv::test::PluginComponentTree& tree() const { return *component_tree; }

protected:
    virtual int instances_added() const = 0;
    virtual void unload_library() = 0;

    testing::AssertionResult editor_shown()
    {
        const auto started = std::chrono::steady_clock::now();
        if (run_messages_until ([this] { return tree().contains_type (editor_type); }, 10000))
            return testing::AssertionSuccess();
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);
        return testing::AssertionFailure() << "the editor never showed in " << waited.count() << " ms";
    }

    void find_tree (const std::string& library_path)
    {
        component_tree = std::make_unique<zorv::test::PluginComponentTree> (library_path);
    }

private:
    std::unique_ptr<zorv::test::PluginComponentTree> component_tree;
};

class OwnVst3Host : public OwnHost
{
public:
    OwnVst3Host() : module (std::make_unique<zorv::test::Vst3PluginModule> (ZORV_VST3_PATH))
    {
        if (module->loaded())
            find_tree (zorv::test::hosted_vst3_library_path());
    }

    // A test that stopped early leaves it to end what is left, in the host's order.
    ~OwnVst3Host() override { unload(); }

    std::string load_error() const override { return module->loaded() ? std::string() : module->error(); }

    bool add_instance() override
    {
        instances.push_back (std::make_unique<zorv::test::Vst3PluginInstance> (*module, nullptr));
        frames.emplace_back();
        return instances.back()->created();
    }

    testing::AssertionResult open_editor (int instance) override
    {
        auto& frame = frames.at (static_cast<std::size_t> (instance));
        frame = std::make_unique<zorv::test::Vst3HostFrame>();
        if (! frame->opened())
            return testing::AssertionFailure() << "no host window";
        if (! at (instance).attach_view (*frame, frame->parent_window()))
            return testing::AssertionFailure() << "the view did not attach";
        return editor_shown();
    }

    void close_editor (int instance) override
    {
        at (instance).remove_view();
        frames.at (static_cast<std::size_t> (instance)).reset();
    }

    void refuse_block (int instance) override
    {
        const auto saved = at (instance).save_state();
        const auto refused = refused_block (Bytes (saved.begin(), saved.end()));
        ASSERT_FALSE (refused.empty());
        at (instance).load_state (std::vector<char> (refused.begin(), refused.end()));
    }

    bool run_messages_until (const std::function<bool()>& condition, int timeout_ms) override
    {
        // The views share the host's one run loop; any open frame runs it.
        for (auto& frame : frames)
            if (frame != nullptr)
                return frame->run_until (condition, timeout_ms);
        return false;
    }

    void remove_instance (int instance) override
    {
        // Removing the view first, as the instance's own end does.
        instances.at (static_cast<std::size_t> (instance)).reset();
        frames.at (static_cast<std::size_t> (instance)).reset();
    }

private:
    int instances_added() const override { return static_cast<int> (instances.size()); }
    void unload_library() override { module.reset(); }

    zorv::test::Vst3PluginInstance& at (int instance) { return *instances.at (static_cast<std::size_t> (instance)); }

    std::unique_ptr<zorv::test::Vst3PluginModule> module;
    std::vector<std::unique_ptr<zorv::test::Vst3PluginInstance>> instances;
    std::vector<std::unique_ptr<zorv::test::Vst3HostFrame>> frames;
};

class OwnVst2Host : public OwnHost
{
public:
    OwnVst2Host() : host (std::make_unique<zorv::test::ClassicVst2Host> (ZORV_VST2_PATH))
    {
        if (host->effect() != nullptr)
            find_tree (ZORV_VST2_PATH);
    }

    ~OwnVst2Host() override { unload(); }

    std::string load_error() const override { return host->effect() != nullptr ? std::string() : host->load_error(); }

    bool add_instance() override
    {
        // The host's first instance comes with the library; each further one from its entry point.
        if (instances.empty())
        {
            host->open();
            instances.push_back (host->effect());
        }
        else
        {
            instances.push_back (host->add_instance());
        }
        windows.emplace_back();
        return instances.back() != nullptr;
    }

    testing::AssertionResult open_editor (int instance) override
    {
        auto& window = windows.at (static_cast<std::size_t> (instance));
        window = std::make_unique<zorv::test::NativeHostWindow>();
        if (! window->opened())
            return testing::AssertionFailure() << "no host window";
        void* bounds = nullptr;
        dispatch (instance, vst::eff_edit_get_rect, 0, &bounds);
        if (dispatch (instance, vst::eff_edit_open, 0, window->handle()) != 1)
            return testing::AssertionFailure() << "effEditOpen failed";
        return editor_shown();
    }

    void close_editor (int instance) override
    {
        auto& window = windows.at (static_cast<std::size_t> (instance));
        if (window == nullptr)
            return;
        dispatch (instance, vst::eff_edit_close);
        window.reset();
    }

    // A click on the network settings button of the open editor: its call-out box opens.
    bool click_network_button (int instance)
    {
        const auto& window = windows.at (static_cast<std::size_t> (instance));
        constexpr int width = 1220, height = 980; // the editor's size when it opens
        return window != nullptr && zorv::test::send_click_inside (reinterpret_cast<std::uintptr_t> (window->handle()),
                                                                   width - 160 + 25,
                                                                   height - 100 + 25);
    }

    void refuse_block (int instance) override
    {
        void* chunk = nullptr;
        const auto size = dispatch (instance, vst::eff_get_chunk, 0, &chunk);
        ASSERT_GT (size, 0);
        ASSERT_NE (chunk, nullptr);
        const auto* bytes = static_cast<const std::uint8_t*> (chunk);
        auto refused = refused_block (Bytes (bytes, bytes + size));
        ASSERT_FALSE (refused.empty());
        dispatch (instance, vst::eff_set_chunk, static_cast<std::intptr_t> (refused.size()), refused.data());
    }

    // Idle calls, as a host sends them to open editors: each runs every message waiting.
    bool run_messages_until (const std::function<bool()>& condition, int timeout_ms) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout_ms);
        for (;;)
        {
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (windows[i] != nullptr)
                    dispatch (static_cast<int> (i), vst::eff_edit_idle);
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void remove_instance (int instance) override
    {
        auto*& effect = instances.at (static_cast<std::size_t> (instance));
        if (effect == nullptr)
            return;
        // With its editor open, if it is: the plug-in closes it, then the host its window.
        if (instance == 0)
            host->close();
        else
            host->close_instance (effect);
        effect = nullptr;
        windows.at (static_cast<std::size_t> (instance)).reset();
    }

private:
    int instances_added() const override { return static_cast<int> (instances.size()); }
    void unload_library() override
    {
        windows.clear();
        host.reset();
    }

    std::intptr_t dispatch (int instance, std::int32_t opcode, std::intptr_t value = 0, void* ptr = nullptr)
    {
        return zorv::test::ClassicVst2Host::dispatch_to (
            instances.at (static_cast<std::size_t> (instance)), opcode, 0, value, ptr);
    }

    std::unique_ptr<zorv::test::ClassicVst2Host> host;
    std::vector<vst::Effect*> instances;
    // The host's window of each open editor; the editor is closed before it goes.
    std::vector<std::unique_ptr<zorv::test::NativeHostWindow>> windows;
};

struct HostCase
{
    const char* name;
    std::function<std::unique_ptr<OwnHost>()> make;
};

const HostCase own_vst3 { "VST3", [] { return std::make_unique<OwnVst3Host>(); } };
const HostCase own_vst2 { "VST2", [] { return std::make_unique<OwnVst2Host>(); } };

struct InstanceCase
{
    const char* name;
    bool beside_another_instance;
};

const InstanceCase instance_cases[] = { { "alone", false }, { "besideAnotherInstance", true } };

void PrintTo (const HostCase& host_case, std::ostream* stream)
{
    *stream << host_case.name;
}

void PrintTo (const InstanceCase& instance_case, std::ostream* stream)
{
    *stream << instance_case.name;
}

class WindowsAtUnload : public testing::TestWithParam<std::tuple<HostCase, InstanceCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (zorv::test::display_opens()) << "no X display";
        ASSERT_EQ (alert_windows(), 0);
        host = std::get<0> (GetParam()).make();
        ASSERT_EQ (host->load_error(), "");
        if (std::get<1> (GetParam()).beside_another_instance)
            ASSERT_TRUE (host->add_instance());
        refusing = host->add_instance() ? (std::get<1> (GetParam()).beside_another_instance ? 1 : 0) : -1;
        ASSERT_GE (refusing, 0);
    }

    // Removes the refusing instance first, then the other one, and unloads the library: no
    // assertion of the framework's, and no alert left on the screen.
    void remove_and_unload()
    {
        host->remove_instance (refusing);
        // The other instance's thread runs the library's messages meanwhile.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        host->unload();
        EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
        EXPECT_TRUE (zorv::test::wait_until ([] { return alert_windows() == 0; }, 5000));
    }

    const zorv::test::PluginLogs logs {};
    const int assertions_before = logs.count ("JUCE Assertion failure");
    std::unique_ptr<OwnHost> host;
    int refusing = -1;
};

// The user closes the editor while the alert is up: the alert goes with it.
TEST_P (WindowsAtUnload, TheEditorIsClosedUnderTheAlert)
{
    ASSERT_TRUE (host->open_editor (refusing));
    host->refuse_block (refusing);
    ASSERT_TRUE (host->run_messages_until ([&] { return host->tree().contains_type (alert_type); }, 10000));
    EXPECT_EQ (alert_windows(), 1);

    host->close_editor (refusing);
    EXPECT_TRUE (zorv::test::wait_until ([] { return alert_windows() == 0; }, 5000)) << "the alert outlived its editor";

    remove_and_unload();
}

// A project loads with the editor closed: the alert stays until its instance goes.
TEST_P (WindowsAtUnload, TheInstanceGoesUnderAnAlertShownWithoutItsEditor)
{
    host->refuse_block (refusing);
    ASSERT_TRUE (zorv::test::wait_until ([] { return alert_windows() == 1; }, 10000));

    remove_and_unload();
}

// "Channel claimed" fades out a second after it shows: the host closes the editor meanwhile.
// An animation left to a timer of the library's desktop kept it running to the library's end.
TEST_P (WindowsAtUnload, TheEditorIsClosedWhileTheStatusFades)
{
    zorv::test::RendererPeer renderer (zorv::test::hosted_renderer_options());
    ASSERT_TRUE (host->open_editor (refusing));
    const auto fading = [&]
    {
        const auto alpha = host->tree().label_alpha ("Channel claimed");
        return alpha && *alpha > 0.0f && *alpha < 1.0f;
    };
    ASSERT_TRUE (host->run_messages_until (fading, 20000));

    host->close_editor (refusing);
    remove_and_unload();
}

INSTANTIATE_TEST_SUITE_P (OwnHosts,
                          WindowsAtUnload,
                          testing::Combine (testing::Values (own_vst3, own_vst2), testing::ValuesIn (instance_cases)),
                          [] (const testing::TestParamInfo<std::tuple<HostCase, InstanceCase>>& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });
// The library's modal windows are shared by all its instances: closing one instance's editor
// leaves another instance's alert or call-out box up.
struct ModalCase
{
    const char* name;
    const char* type;
    std::function<void (OwnVst2Host&)> open_on_first;
};

void PrintTo (const ModalCase& modal_case, std::ostream* stream)
{
    *stream << modal_case.name;
}

const ModalCase modal_cases[] = {
    { "alert", alert_type, [] (OwnVst2Host& host) { host.refuse_block (0); } },
    { "networkCallOut",
      "N4juce10CallOutBoxE",
      [] (OwnVst2Host& host) { ASSERT_TRUE (host.click_network_button (0)); } },
};

class ClassicVst2TwoEditors : public testing::TestWithParam<ModalCase>
{
};

TEST_P (ClassicVst2TwoEditors, ClosingOneLeavesTheOthersModalWindowUp)
{
    const auto& modal = GetParam();
    const zorv::test::PluginLogs logs;
    const auto assertions_before = logs.count ("JUCE Assertion failure");
    OwnVst2Host host;
    ASSERT_EQ (host.load_error(), "");
    ASSERT_TRUE (host.add_instance());
    ASSERT_TRUE (host.add_instance());
    ASSERT_TRUE (host.open_editor (0));
    ASSERT_NO_FATAL_FAILURE (modal.open_on_first (host));
    ASSERT_TRUE (host.run_messages_until ([&] { return host.tree().contains_type (modal.type); }, 10000));

    ASSERT_TRUE (host.open_editor (1));
    host.close_editor (1);
    // One round of idle calls runs every message waiting, a closed window's deletion included.
    host.run_messages_until ([] { return true; }, 0);
    EXPECT_TRUE (host.tree().contains_type (modal.type));

    host.unload();
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
}

INSTANTIATE_TEST_SUITE_P (LeftUp,
                          ClassicVst2TwoEditors,
                          testing::ValuesIn (modal_cases),
                          [] (const testing::TestParamInfo<ModalCase>& info) { return std::string (info.param.name); });
} // namespace

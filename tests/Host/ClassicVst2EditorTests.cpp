// The built VST2's editor in a window of the host's own, driven with the classic opcodes, and
// the instance closed with or without closing the editor first, with or without the alert of
// a refused block up. While the editor is open, the plug-in runs its messages on this thread
// in the host's idle calls; once it is gone, on a thread of its own again. A window that the
// one thread deletes while the other repaints it reads freed memory, which the sanitizer
// stage reports.

#include "ClassicVst2Host.h"
#include "PluginComponentTree.h"
#include "StateBlockCases.h"
#include "Support/XTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>

namespace
{
namespace vst = zorv::test::classic_vst2;
using zorv::test::ClassicVst2Host;

struct CloseCase
{
    const char* what;
    bool alert_up;
    bool editor_closed_first;
};

const CloseCase close_cases[] = {
    { "editorClosedUnderTheAlert", true, true },
    { "closedWithTheEditorOpenUnderTheAlert", true, false },
    { "closedWithTheEditorOpen", false, false },
};

void PrintTo (const CloseCase& close_case, std::ostream* stream)
{
    *stream << close_case.what;
}

class ClassicVst2EditorClose : public testing::TestWithParam<CloseCase>
{
protected:
    // Idle calls, as a host sends them to an open editor, until the condition holds.
    bool idle_until (const std::function<bool()>& condition, int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout_ms);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return condition();
            host.dispatch (vst::eff_edit_idle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    ClassicVst2Host host { ZORV_VST2_PATH };
};
} // namespace

TEST_P (ClassicVst2EditorClose, LeavesNoWindowToTwoThreads)
{
    ASSERT_NE (host.effect(), nullptr) << ZORV_VST2_PATH << ": " << host.load_error();
    host.open();
    zorv::test::NativeHostWindow parent;
    ASSERT_TRUE (parent.opened());

    void* bounds = nullptr;
    host.dispatch (vst::eff_edit_get_rect, 0, 0, &bounds);
    ASSERT_NE (bounds, nullptr);
    ASSERT_EQ (host.dispatch (vst::eff_edit_open, 0, 0, parent.handle()), 1);
    const zorv::test::PluginComponentTree tree (ZORV_VST2_PATH);
    ASSERT_TRUE (tree.found());
    ASSERT_TRUE (idle_until ([&] { return tree.contains_type ("12PluginEditor"); }, 5000));

    if (GetParam().alert_up)
    {
        void* chunk = nullptr;
        const auto size = host.dispatch (vst::eff_get_chunk, 0, 0, &chunk);
        ASSERT_GT (size, 0);
        ASSERT_NE (chunk, nullptr);
        const auto* bytes = static_cast<const std::uint8_t*> (chunk);
        // The instance's own block with a position that is not a number.
        auto refused = zorv::test::hostile_block ("xNaN").make (zorv::test::Bytes (bytes, bytes + size));
        ASSERT_FALSE (refused.empty());
        host.dispatch (vst::eff_set_chunk, 0, static_cast<std::intptr_t> (refused.size()), refused.data());
        ASSERT_TRUE (idle_until ([&] { return tree.contains_type ("N4juce11AlertWindowE"); }, 5000));
    }

    if (GetParam().editor_closed_first)
        host.dispatch (vst::eff_edit_close);
    host.close();
}

INSTANTIATE_TEST_SUITE_P (Classic,
                          ClassicVst2EditorClose,
                          testing::ValuesIn (close_cases),
                          [] (const testing::TestParamInfo<CloseCase>& info) { return std::string (info.param.what); });

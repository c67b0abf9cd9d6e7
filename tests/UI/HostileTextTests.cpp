// Text from outside with the editor open: renderer errors, method names quoted in protocol
// errors, source names and the strings of a saved block show as well-formed UTF-8, and
// every line they reach in the log is well-formed too.
#include "Model/ExternalText.h"
#include "Support/HostileTexts.h"
#include "Support/LinkedProcessor.h"
#include "Support/ModelValues.h"
#include "Support/StderrCapture.h"
#include "Support/TestEnvironment.h"
#include "UI/NetworkSettings.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include <unistd.h>

using zorv::test::HostileText;
using zorv::test::run_message_loop_until;

namespace
{
constexpr int wait_ms = 5000;

// One call whose method name is the given bytes, with no arguments.
zorv::test::Bytes call_named (const std::string& method)
{
    const auto message = zorv::test::concat ({ zorv::test::Bytes { 0x80, 0x01, 0x00, 0x04 },
                                               zorv::test::frame_header (static_cast<std::uint32_t> (method.size())),
                                               zorv::test::Bytes (method.begin(), method.end()),
                                               zorv::test::frame_header (0),
                                               zorv::test::Bytes { 0 } });
    return zorv::test::concat ({ zorv::test::frame_header (static_cast<std::uint32_t> (message.size())), message });
}

// A processor connected to a loopback renderer, with its editor in a window of its own.
class EditorOnARenderer : public testing::TestWithParam<HostileText>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (run_message_loop_until ([&] { return ! peer.diffs().empty(); }, wait_ms));
    }

    void TearDown() override
    {
        for (const auto& line : log.messages())
            EXPECT_TRUE (zorv::test::is_valid_utf8 (line)) << line;
        EXPECT_EQ (log.assertion_failures(), 0);
    }

    std::string status() const { return editor->status_label->getText().toStdString(); }

    // Paints the whole editor, the scene view with its names included.
    void paint_editor() { EXPECT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid()); }

    zorv::test::LogCapture log;
    zorv::test::RendererPeer peer;
    zorv::test::LinkedProcessor processor { peer };
    std::unique_ptr<PluginEditor> editor { static_cast<PluginEditor*> (processor.createEditor()) };
    zorv::test::ScopedDesktopWindow window { *editor, { 10, 10 } };
};

using RendererText = EditorOnARenderer;
using SavedText = EditorOnARenderer;
} // namespace

TEST_P (RendererText, AnErrorShowsInTheStatusLine)
{
    const auto& c = GetParam();
    ASSERT_TRUE (peer.post_error (c.bytes));
    EXPECT_TRUE (run_message_loop_until ([&] { return status() == c.shown; }, wait_ms)) << status();
    EXPECT_EQ (processor.get_status_text(), c.shown);
    paint_editor();
}

// A renderer's text of several lines and terminal sequences shows on the status line's one
// line, with them escaped; the processor keeps the text as it came.
TEST_F (EditorOnARenderer, AnErrorOfSeveralLinesShowsOnOneLine)
{
    const std::string text = "three\nlines\r\nand \x1b[2J, a cleared screen";
    ASSERT_TRUE (peer.post_error (text));
    EXPECT_TRUE (run_message_loop_until (
        [&] { return status() == "three\\nlines\\r\\nand \\u001b[2J, a cleared screen"; }, wait_ms))
        << status();
    EXPECT_EQ (processor.get_status_text(), text);
    paint_editor();
}

// The processor rejects the call and the link ends with its text, which quotes the name.
TEST_P (RendererText, AMethodNameShowsInTheProtocolError)
{
    const auto& c = GetParam();
    // The link soon connects again and the status line shows the last text only: the error
    // is looked for where every status text goes, the standard error stream.
    const zorv::test::StderrCapture standard_error;
    ASSERT_TRUE (peer.send_raw (call_named (c.bytes)));
    std::string error;
    const auto reports_protocol_error = [&]
    {
        for (const auto& line : standard_error.lines())
            if (line.rfind ("thrift protocol error: ", 0) == 0)
                error = line;
        return ! error.empty();
    };
    ASSERT_TRUE (run_message_loop_until (reports_protocol_error, wait_ms)) << status();
    EXPECT_NE (error.find (c.shown), std::string::npos) << error;
    EXPECT_TRUE (zorv::test::is_valid_utf8 (error));
    paint_editor();
}

// A name from a whole scene and the same bytes as a rename show alike: well-formed, within
// the name field (128 bytes as they arrive in a scene, 127 converted ones in a rename).
TEST_P (RendererText, SourceNamesShowInTheSceneView)
{
    const auto& c = GetParam();
    const auto own = processor.scene.own_channel();
    ASSERT_TRUE (peer.post_source_states (
        { zorv::test::make_source (own + 1, c.bytes), zorv::test::make_source (own + 2, "plain") }));
    kx::model::zorvane::SourceDiff rename;
    rename.source_index = static_cast<std::int16_t> (own + 2);
    rename.__set_name (c.bytes);
    ASSERT_TRUE (peer.apply_source_diff (rename));
    ASSERT_TRUE (peer.post_error ("shown"));
    ASSERT_TRUE (run_message_loop_until ([&] { return status() == "shown"; }, wait_ms));

    const std::vector<std::string> expected { kx::model::external_text::valid_utf8 (c.bytes.substr (0, 128)),
                                              kx::model::external_text::valid_utf8 (c.bytes, 127) };
    const auto shown_names = [&]
    {
        std::vector<std::string> names;
        for (const auto& name : editor->scene_editor->get_shown_names())
            names.push_back (name.toStdString());
        return names;
    };
    // The view takes the scene on its own timer; the own source comes first.
    const auto others_shown = [&]
    {
        const auto names = shown_names();
        return names.empty() ? names : std::vector<std::string> (names.begin() + 1, names.end());
    };
    EXPECT_TRUE (run_message_loop_until ([&] { return others_shown() == expected; }, wait_ms));
    EXPECT_EQ (others_shown(), expected);
    const auto names = shown_names();
    for (const auto& name : names)
        EXPECT_TRUE (zorv::test::is_valid_utf8 (name)) << name;
    if (c.bytes.size() <= 127)
        EXPECT_EQ (expected, (std::vector<std::string> { c.shown, c.shown }));
    paint_editor();
}

namespace
{
// The longest texts that fit the framed transport's largest frame (16384000 bytes): an error
// text, and a method name the plug-in does not have.
constexpr std::size_t largest_frame_body = 16384000;
constexpr std::size_t largest_error_text = largest_frame_body - 30;
constexpr std::size_t largest_method_name = largest_frame_body - 13;
constexpr int large_send_ms = 20000;

// Words with two- and three-byte characters, so that any cut may fall inside one.
std::string long_text (const std::string& beginning, std::size_t length)
{
    auto text = beginning;
    while (text.size() < length)
        text += "caf\xc3\xa9 \xe2\x82\xac ";
    text.resize (length);
    return text;
}

bool starts_with (const std::string& text, const std::string& beginning)
{
    return text.rfind (beginning, 0) == 0;
}

using LargestText = RendererText;
} // namespace

// The status line, the processor's status text and the log keep one line of it, which still
// shows its beginning.
TEST_P (LargestText, AnErrorShowsItsBeginning)
{
    const auto text = long_text (GetParam().bytes + " then ", largest_error_text);
    // The plug-in reads the frame on this thread while the peer sends it.
    ASSERT_TRUE (zorv::test::run_message_loop_during ([&] { return peer.post_error (text); }, large_send_ms));
    const auto line = kx::model::external_text::line_of (text);
    EXPECT_TRUE (run_message_loop_until ([&] { return status() == line; }, wait_ms)) << status().substr (0, 100);
    EXPECT_EQ (processor.get_status_text(), line);
    EXPECT_TRUE (starts_with (line, GetParam().shown + " then caf\xc3\xa9"));
    EXPECT_LE (line.size(), kx::model::external_text::max_line_length);
    EXPECT_GE (line.size(), kx::model::external_text::max_line_length - 3);
    paint_editor();
    EXPECT_TRUE (processor.is_connected());
}

TEST_P (LargestText, AMethodNameShowsItsBeginning)
{
    const auto name = long_text (GetParam().bytes + " then ", largest_method_name);
    const auto frame = call_named (name);
    // The link ends with the error and soon connects again, and the status line shows the
    // last text only: the error is looked for where every status text goes, the standard
    // error stream. The plug-in reads the frame on this thread while the peer sends it.
    const zorv::test::StderrCapture standard_error;
    std::atomic<bool> sent { false };
    std::thread sender ([&] { sent = peer.send_raw (frame); });
    std::string error;
    const auto reports_protocol_error = [&]
    {
        for (const auto& line : standard_error.lines())
            if (starts_with (line, "thrift protocol error: "))
                error = line;
        return ! error.empty();
    };
    const auto reported = run_message_loop_until (reports_protocol_error, large_send_ms);
    sender.join();
    EXPECT_TRUE (sent);
    ASSERT_TRUE (reported);
    EXPECT_NE (error.find (GetParam().shown + " then caf\xc3\xa9"), std::string::npos) << error;
    EXPECT_LE (error.size(), kx::model::external_text::max_line_length);
    EXPECT_TRUE (zorv::test::is_valid_utf8 (error));
    paint_editor();
}

INSTANTIATE_TEST_SUITE_P (Texts,
                          LargestText,
                          testing::Values (HostileText { "plain", "Renderer failed", "Renderer failed" },
                                           zorv::test::hostile_texts().front()),
                          [] (const testing::TestParamInfo<HostileText>& param_info)
                          { return std::string (param_info.param.name); });

INSTANTIATE_TEST_SUITE_P (Texts,
                          RendererText,
                          testing::ValuesIn (zorv::test::hostile_texts()),
                          [] (const testing::TestParamInfo<HostileText>& param_info)
                          { return std::string (param_info.param.name); });

// A saved block whose name, search text and renderer address hold any bytes: the editor, the
// scene view's search and the network panel show them well-formed, and the failed attempt
// to reach such an address logs the library's explanation well-formed.
TEST_P (SavedText, ShowsInTheEditorTheSceneViewAndTheNetworkPanel)
{
    const auto& c = GetParam();
    auto state = processor.copy_plugin_state();
    state.source.name = c.bytes;
    state.filter = c.bytes;
    state.end_point.host = c.bytes;
    ASSERT_TRUE (peer.post_source_states ({ zorv::test::make_source (state.source.channel + 1, c.bytes) }));
    const auto block = zorv::test::to_bytes (state);
    processor.setStateInformation (block.data(), static_cast<int> (block.size()));

    // The stored name keeps its field's 128 bytes.
    const auto name = kx::model::external_text::valid_utf8 (c.bytes.substr (0, 128));
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->name_label->getText().toStdString() == name; }, wait_ms));
    EXPECT_EQ (editor->filter_label->getText().toStdString(), c.shown);
    paint_editor();

    editor->network_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_panel != nullptr; }, wait_ms));
    EXPECT_EQ (editor->network_panel->get_ip_label().getText().toStdString(), c.shown);
    editor->network_call_out->dismiss();

    // The library's explanation of the failed attempt quotes the address.
    EXPECT_TRUE (run_message_loop_until ([&] { return log.count_containing (c.shown) > 0; }, wait_ms));
}

INSTANTIATE_TEST_SUITE_P (Texts,
                          SavedText,
                          testing::ValuesIn (zorv::test::hostile_texts()),
                          [] (const testing::TestParamInfo<HostileText>& param_info)
                          { return std::string (param_info.param.name); });

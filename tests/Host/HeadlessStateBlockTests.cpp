#include "HostedRenderer.h"
#include "StateBlockCases.h"
#include "Support/ThriftBytes.h"
#include "Support/XTestSupport.h"

#include <gtest/gtest.h>

// These run in a process of their own without a display (see CMakeLists.txt), as headless
// session tools and render servers load plug-ins.
namespace
{
using zorv::test::HostedPluginFile;

class HeadlessStateBlock : public testing::TestWithParam<HostedPluginFile>
{
};

TEST_P (HeadlessStateBlock, RefusesHostileBlocksWithoutOpeningAWindow)
{
    ASSERT_FALSE (zorv::test::display_opens()) << "run this without a display";
    auto instance = zorv::test::load_hosted_plugin (GetParam());
    ASSERT_NE (instance, nullptr) << "cannot load " << GetParam().path;

    zorv::test::expect_each_hostile_block_refused (GetParam(), *instance, [] {});

    // Each refusal handed its alert to the plug-in's message thread. A block that points the
    // instance at a renderer it never knew makes it connect there from a later turn of that
    // thread: once the renderer sees the connection, every alert has been dealt with.
    auto options = zorv::test::hosted_renderer_options();
    options.port = 0;
    const zorv::test::RendererPeer peer (options);
    auto state = zorv::test::read_block (GetParam().save_block (*instance));
    ASSERT_TRUE (state.has_value());
    state->end_point.port = peer.port();
    GetParam().load_block (*instance, zorv::test::to_bytes (*state));
    EXPECT_TRUE (zorv::test::pump_host_until ([&] { return peer.connection_count() > 0; }, 10000));
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HeadlessStateBlock,
                          testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                          [] (const testing::TestParamInfo<HostedPluginFile>& info)
                          { return std::string (info.param.name); });
} // namespace

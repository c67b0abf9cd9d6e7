#include <sentry_juce/sentry_juce.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using kx::sentry::Dsn;
using kx::sentry::Value;

struct DsnCase
{
    const char* text;
    const char* minidump_endpoint;
    const char* envelope_endpoint;
};

void PrintTo (const DsnCase& c, std::ostream* os)
{
    *os << testing::PrintToString (std::string (c.text));
}

class DsnEndpoints : public testing::TestWithParam<DsnCase>
{
};

TEST_P (DsnEndpoints, ParsedDsnGivesTheUploadEndpoint)
{
    const auto parsed = Dsn::parse (GetParam().text);
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->minidump_endpoint(), GetParam().minidump_endpoint);
    EXPECT_EQ (parsed->envelope_endpoint(), GetParam().envelope_endpoint);
}

INSTANTIATE_TEST_SUITE_P (
    Dsns,
    DsnEndpoints,
    testing::Values (
        DsnCase { "https://0123456789abcdef0123456789abcdef@crash.example.invalid/30",
                  "https://crash.example.invalid:443/api/30/minidump/?sentry_key=0123456789abcdef0123456789abcdef",
                  "https://crash.example.invalid:443/api/30/envelope/" },
        DsnCase { "http://key@127.0.0.1/7",
                  "http://127.0.0.1:80/api/7/minidump/?sentry_key=key",
                  "http://127.0.0.1:80/api/7/envelope/" },
        DsnCase { "http://key@127.0.0.1:9000/42",
                  "http://127.0.0.1:9000/api/42/minidump/?sentry_key=key",
                  "http://127.0.0.1:9000/api/42/envelope/" },
        DsnCase { "https://key:secret@127.0.0.2:8443/reports/sentry/5",
                  "https://127.0.0.2:8443/reports/sentry/api/5/minidump/?sentry_key=key",
                  "https://127.0.0.2:8443/reports/sentry/api/5/envelope/" },
        DsnCase { "HTTP://key@[::1]:8080/a/12/",
                  "http://[::1]:8080/a/api/12/minidump/?sentry_key=key",
                  "http://[::1]:8080/a/api/12/envelope/" }));

class InvalidDsns : public testing::TestWithParam<std::string>
{
};

TEST_P (InvalidDsns, AreRejected)
{
    EXPECT_FALSE (Dsn::parse (GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P (Dsns,
                          InvalidDsns,
                          testing::Values<std::string> ("",
                                                        "crash.example/30",
                                                        "ftp://key@127.0.0.1/30",
                                                        "https://127.0.0.1/30",
                                                        "https://key@/30",
                                                        "https://key@127.0.0.1",
                                                        "https://key@127.0.0.1/",
                                                        "https://key@127.0.0.1/abc",
                                                        "https://key@127.0.0.1:0/30",
                                                        "https://key@127.0.0.1:70000/30",
                                                        "https://key@127.0.0.1:80x/30",
                                                        "https://k\"ey@127.0.0.1/30",
                                                        "https://key@127.0.0.1\"><script>/30"));

TEST (Dsn, KeepsItsPartsAndKnowsPlaceholderHosts)
{
    const auto parsed = Dsn::parse ("https://abc@crash-reports.invalid/30");
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->scheme, "https");
    EXPECT_EQ (parsed->public_key, "abc");
    EXPECT_EQ (parsed->host, "crash-reports.invalid");
    EXPECT_EQ (parsed->port, 443);
    EXPECT_FALSE (parsed->has_explicit_port);
    EXPECT_EQ (parsed->path_prefix, "");
    EXPECT_EQ (parsed->project_id, "30");
    EXPECT_TRUE (parsed->is_placeholder_host());
    EXPECT_FALSE (Dsn::parse ("http://abc@127.0.0.1/30")->is_placeholder_host());
}

//==============================================================================
class ScopeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        kx::sentry::Options options;
        options.dsn = "http://key@127.0.0.1:9/30";
        options.release = "2.1.2371";
        options.environment = "Test Host";
        options.dist = "VST";
        kx::sentry::init (options);
    }

    void TearDown() override { kx::sentry::shutdown(); }
};

TEST_F (ScopeTest, EventIsCompletedFromTheScopeWithoutOverridingItsOwnValues)
{
    kx::sentry::set_user ({ { "username", "someone" } });
    kx::sentry::set_transaction ("CRASH!");
    kx::sentry::set_tag ("Wrapper Type", "VST");
    kx::sentry::set_tag ("Plugin Host", "Test Host");
    kx::sentry::set_extra ("JUCE Version", "JUCE v7.0.5");
    kx::sentry::set_context ("os", { { "name", "Linux" }, { "raw_description", "Linux" } });

    auto event = kx::sentry::value_new_event();
    event["level"] = "fatal";
    event["tags"]["Wrapper Type"] = "own";
    kx::sentry::complete_event (event);

    EXPECT_EQ (event["event_id"].get<std::string>().size(), 36u);
    EXPECT_EQ (event["event_id"].get<std::string>()[14], '4');
    EXPECT_EQ (event["timestamp"].get<std::string>().back(), 'Z');
    EXPECT_EQ (event["level"], "fatal");
    EXPECT_EQ (event["platform"], "native");
    EXPECT_EQ (event["release"], "2.1.2371");
    EXPECT_EQ (event["environment"], "Test Host");
    EXPECT_EQ (event["dist"], "VST");
    EXPECT_EQ (event["user"], Value ({ { "username", "someone" } }));
    EXPECT_EQ (event["transaction"], "CRASH!");
    EXPECT_EQ (event["tags"]["Wrapper Type"], "own");
    EXPECT_EQ (event["tags"]["Plugin Host"], "Test Host");
    EXPECT_EQ (event["extra"]["JUCE Version"], "JUCE v7.0.5");
    EXPECT_EQ (event["contexts"]["os"]["name"], "Linux");
    EXPECT_EQ (event["sdk"]["name"], kx::sentry::sdk_name);
    EXPECT_FALSE (event.contains ("breadcrumbs"));
}

TEST_F (ScopeTest, JsonKeepsKeyOrderAndSurvivesBrokenUtf8)
{
    auto event = Value::object();
    event["b"] = 1;
    event["a"] = true;
    event["c"] = 2.5;
    event["text"] = std::string ("log \xff\xfe tail \"quoted\"\n");

    EXPECT_EQ (kx::sentry::to_json (event),
               "{\"b\":1,\"a\":true,\"c\":2.5,\"text\":\"log \xEF\xBF\xBD\xEF\xBF\xBD tail \\\"quoted\\\"\\n\"}");
}

TEST_F (ScopeTest, LoadedModulesNameThisExecutableWithItsBuildId)
{
    auto event = kx::sentry::value_new_event();
    kx::sentry::complete_event (event);

    const auto own_file = std::filesystem::read_symlink ("/proc/self/exe").string();

    const auto& images = event["debug_meta"]["images"];
    ASSERT_TRUE (images.is_array());

    const auto own = std::find_if (
        images.begin(), images.end(), [&] (const Value& image) { return image["code_file"] == own_file; });
    ASSERT_NE (own, images.end());
    EXPECT_EQ ((*own)["type"], "elf");
    EXPECT_EQ ((*own)["image_addr"].get<std::string>().rfind ("0x", 0), 0u);
    EXPECT_GT ((*own)["image_size"].get<std::uint64_t>(), 0u);
    EXPECT_EQ ((*own)["code_id"].get<std::string>().size(), 40u); // a SHA-1 build id
    EXPECT_EQ ((*own)["debug_id"].get<std::string>().size(), 36u);

    const auto libc =
        std::find_if (images.begin(),
                      images.end(),
                      [] (const Value& image)
                      { return image["code_file"].get<std::string>().find ("libc.so") != std::string::npos; });
    EXPECT_NE (libc, images.end());
}

TEST (SentryModules, DebugIdSwapsTheGuidFields)
{
    const std::vector<unsigned char> build_id { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                                0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13 };
    EXPECT_EQ (kx::sentry::debug_id_from_build_id (build_id), "03020100-0504-0706-0809-0a0b0c0d0e0f");
}

TEST (SentryModules, MapsLinesAreParsed)
{
    kx::sentry::MemoryMapping mapping;
    ASSERT_TRUE (kx::sentry::parse_maps_line (
        "7f12a0000000-7f12a0021000 r-xp 00001000 08:01 1234   /usr/lib/x86_64-linux-gnu/libc.so.6", mapping));
    EXPECT_EQ (mapping.begin, 0x7f12a0000000u);
    EXPECT_EQ (mapping.end, 0x7f12a0021000u);
    EXPECT_EQ (mapping.offset, 0x1000u);
    EXPECT_EQ (mapping.permissions, "r-xp");
    EXPECT_EQ (mapping.path, "/usr/lib/x86_64-linux-gnu/libc.so.6");

    ASSERT_TRUE (kx::sentry::parse_maps_line ("7ffd1000-7ffd2000 rw-p 00000000 00:00 0", mapping));
    EXPECT_EQ (mapping.path, "");
    EXPECT_FALSE (kx::sentry::parse_maps_line ("garbage", mapping));
}

TEST_F (ScopeTest, EnvelopeIsPreparedForTheEnvelopeEndpoint)
{
    auto event = kx::sentry::value_new_event();
    const kx::sentry::Envelope envelope ("http://key@127.0.0.1:9/30", event);

    const auto requests = envelope.prepared_requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].url, "http://127.0.0.1:9/api/30/envelope/");
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].headers[0].rfind ("X-Sentry-Auth: Sentry sentry_key=key, sentry_version=7", 0), 0u);

    const auto lines = juce::StringArray::fromLines (juce::String (requests[0].body));
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (Value::parse (lines[0].toStdString())["event_id"], event["event_id"]);
    EXPECT_EQ (Value::parse (lines[1].toStdString())["type"], "event");
    EXPECT_EQ (Value::parse (lines[2].toStdString())["event_id"], event["event_id"]);

    EXPECT_TRUE (kx::sentry::Envelope ("https://key@crash-reports.invalid/30", event).prepared_requests().empty());
}
} // namespace

#include "CrashTestSupport.h"
#include "LoopbackHttpServer.h"
#include "Model/AppProperties.h"

#include <sentry_juce/sentry_juce.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

namespace
{
using kx::sentry::Value;
using zorv::test::ScopedEnvironmentVariable;

juce::File application_data_folder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

std::vector<std::string> keys_of (const Value& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back (item.key());
    return keys;
}

Value completed_event()
{
    auto event = kx::sentry::value_new_event();
    kx::sentry::complete_event (event);
    return event;
}

//==============================================================================
TEST (SentryLogFile, IsNamedAfterTheTimeAndTakesAFreeNameWhenTaken)
{
    const juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    const juce::Time time (2023, 6, 11, 14, 3, 59); // months count from 0

    const auto first = Sentry::make_log_file (folder, time);
    EXPECT_EQ (first, folder.getChildFile ("Logs/ZORV2023-07-11_14-03-59.log"));

    ASSERT_TRUE (first.create().wasOk());
    const auto second = Sentry::make_log_file (folder, time);
    EXPECT_EQ (second, folder.getChildFile ("Logs/ZORV2023-07-11_14-03-59(2).log"));

    ASSERT_TRUE (second.create().wasOk());
    EXPECT_EQ (Sentry::make_log_file (folder, time), folder.getChildFile ("Logs/ZORV2023-07-11_14-03-59(3).log"));

    folder.deleteRecursively();
}

// The file logger's lock, which a thread that crashed inside the logger would hold for good.
template <auto lock_member>
struct FileLoggerLockAccess
{
    friend juce::CriticalSection& file_logger_lock (juce::FileLogger& logger) { return logger.*lock_member; }
};
juce::CriticalSection& file_logger_lock (juce::FileLogger& logger);
template struct FileLoggerLockAccess<&juce::FileLogger::logLock>;

//==============================================================================
class SentryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Sentry::deleteInstance();
        application_data_folder().getChildFile ("ZORV/Crashes").deleteRecursively();
    }

    void TearDown() override { Sentry::deleteInstance(); }

    Sentry& init_with (const std::optional<std::string>& dsn_override,
                       const char* dsn = "https://0123456789abcdef0123456789abcdef@crash-reports.invalid/30")
    {
        const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, dsn_override);
        auto* sentry = Sentry::getInstance();
        sentry->init (dsn, "kestrel-xenon-gmbh", "zorvplug", false, kx::AppProperties::make_options());
        return *sentry;
    }

    static juce::String log_text (const Sentry& sentry) { return sentry.get_log_file().loadFileAsString(); }
};

TEST_F (SentryTest, EveryLoadStartsADatedLogWithTheFrameworkHeader)
{
    const auto before = juce::Time::getCurrentTime();
    auto* sentry = Sentry::getInstance();
    const auto log = sentry->get_log_file();

    EXPECT_EQ (log.getParentDirectory(), application_data_folder().getChildFile ("Logs"));
    EXPECT_TRUE (log.getFileName().startsWith ("ZORV" + before.formatted ("%Y-%m-%d_")));
    EXPECT_TRUE (log.getFileName().endsWith (".log"));

    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.contains ("**********"));
    EXPECT_TRUE (text.contains ("Starting Log for ZORV 2.1.2371"));
    EXPECT_TRUE (text.contains ("Log started: "));
    EXPECT_FALSE (sentry->is_initialised());
}

TEST_F (SentryTest, LogsAndCrashesFollowXdgConfigHome)
{
    const juce::TemporaryFile folder;
    const ScopedEnvironmentVariable environment ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toStdString());
    auto& sentry = init_with (zorv::test::loopback_dsn (9));

    EXPECT_EQ (sentry.get_log_file().getParentDirectory(), folder.getFile().getChildFile ("Logs"));
    EXPECT_EQ (sentry.get_crash_directory(), folder.getFile().getChildFile ("ZORV/Crashes"));
    Sentry::deleteInstance();
    folder.getFile().deleteRecursively();
}

TEST_F (SentryTest, InitConfiguresCrashFolderScopeAndLogger)
{
    auto& sentry = init_with (zorv::test::loopback_dsn (9));

    EXPECT_EQ (sentry.get_dsn(), zorv::test::loopback_dsn (9));
    EXPECT_EQ (sentry.get_organization_slug(), "kestrel-xenon-gmbh");
    EXPECT_EQ (sentry.get_project_slug(), "zorvplug");
    EXPECT_TRUE (sentry.has_crash_handler());

    const auto crashes = application_data_folder().getChildFile ("ZORV/Crashes");
    EXPECT_EQ (sentry.get_crash_directory(), crashes);
    EXPECT_TRUE (crashes.isDirectory());
    EXPECT_TRUE (log_text (sentry).contains ("Crash database is at " + crashes.getFullPathName()));

    // From here on the process's log lines and assertions land in the file.
    juce::Logger::writeToLog ("a line of the process");
    jassertfalse;
    const auto text = log_text (sentry);
    EXPECT_TRUE (text.contains ("a line of the process"));
    EXPECT_TRUE (text.contains ("JUCE Assertion failure in SentryTests.cpp:"));

    const auto event = completed_event();
    EXPECT_EQ (event["release"], "2.1.2371");
    EXPECT_EQ (event["environment"], juce::PluginHostType().getHostDescription());
    EXPECT_EQ (event["dist"], "Undefined"); // no plug-in wrapper in a test
    EXPECT_EQ (
        event["tags"],
        Value ({ { "Plugin Host", juce::PluginHostType().getHostDescription() }, { "Wrapper Type", "Undefined" } }));
    EXPECT_EQ (keys_of (event["extra"]),
               (std::vector<std::string> { "Plugin Host Path", "JUCE Version", "systemInfo" }));
    EXPECT_EQ (event["extra"]["JUCE Version"], "JUCE v7.0.5");
    EXPECT_EQ (event["user"], Value ({ { "username", juce::SystemStats::getLogonName().toStdString() } }));
    EXPECT_EQ (sentry.get_username(), juce::SystemStats::getLogonName());
    EXPECT_EQ (sentry.get_email(), "");

    EXPECT_EQ (keys_of (event["contexts"]), (std::vector<std::string> { "os", "device" }));
    EXPECT_EQ (event["contexts"]["os"]["raw_description"], juce::SystemStats::getOperatingSystemName().toStdString());

    const auto& device = event["contexts"]["device"];
    EXPECT_EQ (keys_of (device).front(), "name");
    EXPECT_EQ (keys_of (device).back(), "memory_size");
    EXPECT_EQ (device["memory_size"].get<double>(), juce::SystemStats::getMemorySizeInMegabytes() * 1048576.0);

    const auto& info = event["extra"]["systemInfo"];
    const auto info_keys = keys_of (info);
    ASSERT_EQ (info_keys.size(), 41u);
    EXPECT_EQ (info_keys[0], "Operating System is 64 bit");
    EXPECT_EQ (info_keys[9], "Device Identifier");
    EXPECT_EQ (info_keys[15], "CPU has MMX");
    EXPECT_EQ (info_keys[37], "CPU has Neon");
    EXPECT_EQ (info_keys[40], "Running In App Extension Sandbox");
    EXPECT_TRUE (info["Operating System is 64 bit"].is_boolean());
    EXPECT_TRUE (info["Num CPUs"].is_number_integer());
    EXPECT_TRUE (info["CPU Model"].is_string());
}

TEST_F (SentryTest, SecondInitChangesNothing)
{
    auto& sentry = init_with (zorv::test::loopback_dsn (9));
    const auto log = sentry.get_log_file();
    const auto crashes = sentry.get_crash_directory();

    {
        const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, std::nullopt);
        sentry.init ("http://ffff@127.0.0.2:1/99", "other", "other", true, kx::AppProperties::make_options());
    }

    EXPECT_EQ (sentry.get_dsn(), zorv::test::loopback_dsn (9));
    EXPECT_EQ (sentry.get_organization_slug(), "kestrel-xenon-gmbh");
    EXPECT_EQ (sentry.get_project_slug(), "zorvplug");
    EXPECT_EQ (sentry.get_log_file(), log);
    EXPECT_EQ (sentry.get_crash_directory(), crashes);
    EXPECT_EQ (log_text (sentry).indexOf ("Crash database is at"),
               log_text (sentry).lastIndexOf ("Crash database is at"));
}

TEST_F (SentryTest, EnvironmentOverridesTheDsnOnlyWhenNotEmpty)
{
    {
        const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, "");
        EXPECT_EQ (Sentry::effective_dsn ("https://a@b.invalid/1"), "https://a@b.invalid/1");
    }
    {
        const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, "http://k@127.0.0.1:5/2");
        EXPECT_EQ (Sentry::effective_dsn ("https://a@b.invalid/1"), "http://k@127.0.0.1:5/2");
    }
    {
        const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, std::nullopt);
        EXPECT_EQ (Sentry::effective_dsn (nullptr), "");
    }
}

TEST_F (SentryTest, SetUserKeepsOnlyGivenFieldsInOrder)
{
    init_with (zorv::test::loopback_dsn (9));

    Sentry::set_user ("7", "someone@example.invalid", "", "someone");
    auto event = completed_event();
    EXPECT_EQ (keys_of (event["user"]), (std::vector<std::string> { "id", "email", "username" }));
    EXPECT_EQ (Sentry::getInstance()->get_email(), "someone@example.invalid");
    EXPECT_EQ (Sentry::getInstance()->get_username(), "someone");

    Sentry::set_user ({}, {}, {}, {});
    EXPECT_FALSE (completed_event().contains ("user"));
    EXPECT_EQ (Sentry::take_message(), "");
}

//==============================================================================
struct OsNameCase
{
    const char* raw;
    std::optional<std::string> name;
    std::optional<std::string> version;
};

void PrintTo (const OsNameCase& c, std::ostream* os)
{
    *os << testing::PrintToString (std::string (c.raw));
}

class OsNameSplitting : public testing::TestWithParam<OsNameCase>
{
};

TEST_P (OsNameSplitting, GivesNameVersionAndRawDescription)
{
    const auto os = kx::sentry::make_os_context (GetParam().raw);

    EXPECT_EQ (os.contains ("name") ? std::optional<std::string> (os["name"]) : std::nullopt, GetParam().name);
    EXPECT_EQ (os.contains ("version") ? std::optional<std::string> (os["version"]) : std::nullopt, GetParam().version);
    EXPECT_EQ (os["raw_description"], GetParam().raw);
    EXPECT_EQ (keys_of (os).back(), "raw_description");
}

INSTANTIATE_TEST_SUITE_P (Names,
                          OsNameSplitting,
                          testing::Values (OsNameCase { "Windows 10", "Windows", "10" },
                                           OsNameCase { "Linux", "Linux", std::nullopt },
                                           OsNameCase { "Mac OSX 10.15", "macOS", "10.15" },
                                           OsNameCase { "Windows  10\tPro\r\n", "Windows", "10 Pro" },
                                           OsNameCase { "mac OSX 11", "mac", "OSX 11" },
                                           OsNameCase { "", std::nullopt, std::nullopt }));

TEST (SentryMemory, MegabytesBecomeBytesWithoutOverflow)
{
    // 16 GiB of physical memory as the framework reports it on Windows (whole MiB plus 1).
    EXPECT_EQ (kx::sentry::memory_size_in_bytes (16385), 17180917760.0);
    EXPECT_EQ (kx::sentry::memory_size_in_bytes (1024 * 1024), 1099511627776.0);
    EXPECT_EQ (kx::sentry::memory_size_in_bytes (0), 0.0);
}

//==============================================================================
TEST (SentryTransaction, IsCrashWithoutExceptionOrMessage)
{
    EXPECT_EQ (Sentry::make_transaction ({}), "CRASH!");
    EXPECT_EQ (Sentry::make_transaction ("Audio thread stalled"), "Audio thread stalled");
}

TEST (SentryTransaction, NamesTheExceptionBeingHandled)
{
    try
    {
        throw std::runtime_error ("socket is closed");
    }
    catch (...)
    {
        const auto text = Sentry::make_transaction ("ignored while an exception is handled");
        EXPECT_TRUE (text.startsWith ("Unhandled Exception "));
        EXPECT_EQ (text, "Unhandled Exception std::runtime_error: socket is closed");
    }

    try
    {
        throw 42;
    }
    catch (...)
    {
        EXPECT_EQ (Sentry::make_transaction ({}), "Unhandled Unknown Exception");
    }

    EXPECT_EQ (Sentry::make_transaction ({}), "CRASH!");
}

// Exception texts quote what the renderer sent, method names included.
TEST (SentryTransaction, QuotesAnExceptionTextOfAnyBytesAsWellFormedUtf8)
{
    try
    {
        throw std::runtime_error ("thrift protocol error: (exn) dr\xe0\x41g_end(");
    }
    catch (...)
    {
        EXPECT_EQ (Sentry::make_transaction ({}).toStdString(),
                   "Unhandled Exception std::runtime_error: thrift protocol error: (exn) dr\xef\xbf\xbd"
                   "Ag_end(");
    }
}

//==============================================================================
class SentryUploadTest : public SentryTest
{
protected:
    juce::MemoryBlock fake_minidump() const
    {
        juce::MemoryOutputStream stream;
        stream.write ("MDMP", 4);
        for (int i = 0; i < 70000; ++i)
            stream.writeByte ((char) (i * 7));
        return stream.getMemoryBlock();
    }

    zorv::test::FakeOpener opener;
    const ScopedEnvironmentVariable path { "PATH", opener.path_with_fake_first() };
};

TEST_F (SentryUploadTest, CrashReportUploadsEventDumpAndLogThenOpensThePage)
{
    zorv::test::LoopbackHttpServer server ("4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));
    juce::Logger::writeToLog ("line before the crash");

    auto event = kx::sentry::value_new_event();
    event["level"] = "fatal";
    const auto event_id = event["event_id"].get<std::string>();
    const auto dump = fake_minidump();
    Sentry::send_crash_report (event, dump);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.target, std::string ("/api/30/minidump/?sentry_key=") + zorv::test::loopback_public_key);

    const auto parts = zorv::test::parse_multipart (request.header ("content-type"), request.body);
    ASSERT_EQ (parts.size(), 3u);

    EXPECT_EQ (parts[0].name, "sentry");
    EXPECT_FALSE (parts[0].has_filename);
    const auto sent = Value::parse (parts[0].data);
    EXPECT_EQ (sent["event_id"], event_id);
    EXPECT_EQ (sent["level"], "fatal");
    EXPECT_EQ (sent["transaction"], "CRASH!");
    EXPECT_EQ (sent["release"], "2.1.2371");
    EXPECT_TRUE (juce::String (sent["extra"]["Log"].get<std::string>()).contains ("line before the crash"));
    EXPECT_TRUE (sent["extra"].contains ("systemInfo"));
    EXPECT_TRUE (sent["contexts"].contains ("device"));

    EXPECT_EQ (parts[1].name, "upload_file_minidump");
    EXPECT_EQ (parts[1].filename, "upload_file_minidump");
    EXPECT_EQ (parts[1].content_type, "application/octet-stream");
    EXPECT_EQ (parts[1].data, std::string (static_cast<const char*> (dump.getData()), dump.getSize()));

    const auto log_name = sentry.get_log_file().getFileName().toStdString();
    EXPECT_EQ (parts[2].name, log_name);
    EXPECT_EQ (parts[2].filename, log_name);
    EXPECT_EQ (parts[2].content_type, "application/octet-stream");
    EXPECT_NE (parts[2].data.find ("Starting Log for ZORV 2.1.2371"), std::string::npos);

    const auto log = log_text (sentry);
    EXPECT_TRUE (log.contains ("Attaching: " + sentry.get_log_file().getFullPathName()));
    EXPECT_TRUE (log.contains ("event id:4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a"));

    const auto page =
        sentry.get_crash_directory().getChildFile ("UserFeedBackDialog_4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a.html");
    EXPECT_TRUE (page.existsAsFile());
    const auto calls = opener.calls();
    ASSERT_EQ (calls.size(), 1);
    EXPECT_EQ (calls[0], juce::StringArray { page.getFullPathName() });
}

TEST_F (SentryUploadTest, HostileEventIdNeverLeavesTheCrashFolder)
{
    zorv::test::LoopbackHttpServer server ("../../../evil\"><script>alert(1)</script>\r\n");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));

    Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump());

    const auto crashes = sentry.get_crash_directory();
    const auto pages = crashes.findChildFiles (juce::File::findFiles, false, "*.html");
    ASSERT_EQ (pages.size(), 1);
    EXPECT_EQ (pages[0].getFileName(), "UserFeedBackDialog_evilscriptalert1script.html");
    EXPECT_FALSE (crashes.getParentDirectory().getParentDirectory().getChildFile ("evil").exists());
    EXPECT_FALSE (pages[0].loadFileAsString().contains ("<script>alert"));
}

// The crashed thread holds the log's lock and never lets go: the report neither waits for it
// nor loses its log lines.
TEST_F (SentryUploadTest, ALogLockThatTheCrashedThreadHoldsDelaysNothing)
{
    zorv::test::LoopbackHttpServer server ("6b1f0c2d3e4a59687786a5b4c3d2e1f0");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));
    auto* logger = dynamic_cast<juce::FileLogger*> (juce::Logger::getCurrentLogger());
    ASSERT_NE (logger, nullptr);

    std::promise<void> locked;
    std::atomic<bool> let_go { false };
    std::thread crashed (
        [&]
        {
            const juce::ScopedLock held (file_logger_lock (*logger));
            locked.set_value();
            while (! let_go)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    locked.get_future().wait();

    auto report = std::async (std::launch::async,
                              [this] { Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump()); });
    const bool finished = report.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    let_go = true;
    crashed.join();
    report.wait();

    EXPECT_TRUE (finished) << "the report waited for the logger's lock";
    EXPECT_EQ (server.requests().size(), 1u);
    const auto log = log_text (sentry);
    EXPECT_TRUE (log.contains ("Attaching: " + sentry.get_log_file().getFullPathName())) << log;
    EXPECT_TRUE (log.contains ("event id:6b1f0c2d3e4a59687786a5b4c3d2e1f0")) << log;
    EXPECT_TRUE (sentry.get_crash_directory()
                     .getChildFile ("UserFeedBackDialog_6b1f0c2d3e4a59687786a5b4c3d2e1f0.html")
                     .exists());
}

// Whatever the service answers, the log gains one line of bounded length for it.
struct AnswerCase
{
    const char* name;
    std::string answer;
    std::string logged_line;
    bool cut_off;
};

std::ostream& operator<< (std::ostream& out, const AnswerCase& c)
{
    return out << c.name;
}

class ServiceAnswer : public SentryUploadTest, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P (ServiceAnswer, GoesIntoTheLogAsOneBoundedLine)
{
    const auto& c = GetParam();
    zorv::test::LoopbackHttpServer server (c.answer);
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));
    const auto size_before = sentry.get_log_file().getSize();

    Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump());

    const auto log = log_text (sentry);
    const auto lines = juce::StringArray::fromLines (log);
    EXPECT_TRUE (lines.contains (juce::String (c.logged_line))) << log.getLastCharacters (2000);
    for (const auto& line : lines)
        EXPECT_FALSE (line.startsWith ("Crash handler: forged")) << line;
    EXPECT_EQ (lines.contains ("Crash upload answer cut off after 256 bytes"), c.cut_off);
    EXPECT_LT (sentry.get_log_file().getSize() - size_before, 4096);
    EXPECT_EQ (opener.calls().size(), 1);
}

INSTANTIATE_TEST_SUITE_P (Answers,
                          ServiceAnswer,
                          testing::Values (AnswerCase { "line_breaks",
                                                        "abc\r\nCrash handler: forged\x01\x1b[2J\\",
                                                        "event id:abc\\r\\nCrash handler: forged\\u0001\\u001b[2J\\\\",
                                                        false },
                                           AnswerCase { "ten_megabytes",
                                                        std::string (10 * 1024 * 1024, 'a'),
                                                        "event id:" +
                                                            std::string (Sentry::upload_answer_limit_bytes, 'a'),
                                                        true },
                                           AnswerCase { "an_event_id",
                                                        "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                                        "event id:0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                                        false },
                                           // Bytes that are no UTF-8, and a cut inside a character.
                                           AnswerCase { "malformed_utf8",
                                                        "id \xe0\x41\xc1\xbf",
                                                        "event id:id \xef\xbf\xbd"
                                                        "A\xef\xbf\xbd\xef\xbf\xbd",
                                                        false },
                                           AnswerCase { "cut_inside_a_character",
                                                        std::string (255, 'a') + "\xe2\x82\xac",
                                                        "event id:" + std::string (255, 'a') + "\xef\xbf\xbd",
                                                        true }),
                          [] (const testing::TestParamInfo<AnswerCase>& param)
                          { return std::string (param.param.name); });

TEST (LogEscaping, KeepsTextOnOneReadableLine)
{
    const std::pair<juce::String, juce::String> cases[] = {
        { "plain id 123", "plain id 123" },
        { "a\nb\rc\td", "a\\nb\\rc\\td" },
        { "back\\slash", "back\\\\slash" },
        { juce::String::fromUTF8 ("\x7f\xc2\x85\xe2\x80\xa8"), "\\u007f\\u0085\\u2028" },
        { juce::String::fromUTF8 ("gr\xc3\xbc\xc3\x9f"), juce::String::fromUTF8 ("gr\xc3\xbc\xc3\x9f") },
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ (kx::sentry::escape_for_log (text), escaped) << text;
}

TEST_F (SentryUploadTest, PlaceholderHostSendsNothingButStillOffersThePage)
{
    auto& sentry = init_with (std::nullopt);

    Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump());

    EXPECT_TRUE (log_text (sentry).contains ("event id:\r\n") || log_text (sentry).contains ("event id:\n"));
    EXPECT_TRUE (sentry.get_crash_directory().getChildFile ("UserFeedBackDialog_.html").existsAsFile());
    EXPECT_EQ (opener.calls().size(), 1);
}

TEST_F (SentryUploadTest, UnreadableDumpUploadsNothingAndStillHandlesTheCrash)
{
    zorv::test::LoopbackHttpServer server ("id");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));

    const kx::crash::CrashContext crash;
    const auto folder = sentry.get_crash_directory().getFullPathName();
    EXPECT_TRUE (Sentry::on_minidump (folder.toRawUTF8(), "missing", nullptr, crash, false));
    EXPECT_TRUE (server.requests().empty());
    EXPECT_TRUE (opener.calls().isEmpty());
}

TEST_F (SentryUploadTest, MinidumpCallbackUploadsAndDeletesTheDump)
{
    zorv::test::LoopbackHttpServer server ("abc");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));

    const auto dump = sentry.get_crash_directory().getChildFile ("5f0e.dmp");
    ASSERT_TRUE (dump.replaceWithData (fake_minidump().getData(), fake_minidump().getSize()));

    const kx::crash::CrashContext crash;
    EXPECT_TRUE (
        Sentry::on_minidump (sentry.get_crash_directory().getFullPathName().toRawUTF8(), "5f0e", nullptr, crash, true));

    EXPECT_FALSE (dump.exists());
    ASSERT_EQ (server.requests().size(), 1u);
    const auto parts =
        zorv::test::parse_multipart (server.requests()[0].header ("content-type"), server.requests()[0].body);
    ASSERT_GE (parts.size(), 2u);
    EXPECT_EQ (Value::parse (parts[0].data)["level"], "fatal");
    EXPECT_EQ (parts[1].data.substr (0, 4), "MDMP");
    EXPECT_TRUE (sentry.get_crash_directory().getChildFile ("UserFeedBackDialog_abc.html").existsAsFile());
}

TEST_F (SentryTest, TransportSendsCapturedEventsOnThePoolThread)
{
    zorv::test::LoopbackHttpServer server ("{\"id\":\"x\"}");
    auto& sentry = init_with (zorv::test::loopback_dsn (server.port()));

    const auto event_id = kx::sentry::capture_event (kx::sentry::value_new_event());
    ASSERT_TRUE (server.wait_for_requests (1, 20000));

    const auto request = server.requests()[0];
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.target, "/api/30/envelope/");
    EXPECT_NE (request.header ("x-sentry-auth").find (std::string ("sentry_key=") + zorv::test::loopback_public_key),
               std::string::npos);
    EXPECT_EQ (request.header ("content-type"), "application/x-sentry-envelope");
    EXPECT_NE (request.body.find (event_id), std::string::npos);

    // The response is logged once the job has read it.
    for (int waited = 0; waited < 20000 && ! log_text (sentry).contains ("{\"id\":\"x\"}"); waited += 20)
        juce::Thread::sleep (20);
    EXPECT_TRUE (log_text (sentry).contains ("{\"id\":\"x\"}"));
}
} // namespace

//==============================================================================
// The crash upload gives up when its connection or the whole request takes too long.
namespace
{
// A listener whose queue is full: the kernel drops further connection attempts, so a client's
// connect never completes.
class FullListener
{
public:
    FullListener()
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listener, 0);
        socklen_t length = sizeof (address);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
        bound_port = ntohs (address.sin_port);

        for (auto& filler : fillers)
        {
            filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        }
        // The queue is full once the first filler's handshake has finished.
        pollfd first { fillers[0], POLLOUT, 0 };
        ::poll (&first, 1, 5000);
    }

    ~FullListener()
    {
        for (int filler : fillers)
            ::close (filler);
        ::close (listener);
    }

    int port() const { return bound_port; }

private:
    int listener = -1;
    int bound_port = 0;
    int fillers[4] {};
};
} // namespace

struct LimitCase
{
    const char* name;
    int answer_delay_ms; // -1: a service that never answers; -2: a connection that never stands
    kx::sentry::RequestLimits limits;
    const char* body;
    const char* failure;
};

std::ostream& operator<< (std::ostream& out, const LimitCase& c)
{
    return out << c.name;
}

class UploadLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P (UploadLimits, CutsTheRequestOffWhenALimitPasses)
{
    const auto& c = GetParam();
    zorv::test::LoopbackHttpServer server ("answer-1", 200, std::max (c.answer_delay_ms, -1));
    const FullListener full;
    const int port = c.answer_delay_ms == -2 ? full.port() : server.port();

    const auto url = juce::URL ("http://127.0.0.1:" + juce::String (port) + "/api/30/minidump/")
                         .withParameter ("sentry", "{}")
                         .withDataToUpload ("file", "file", juce::MemoryBlock (1000, true), "application/octet-stream");

    const auto started = std::chrono::steady_clock::now();
    const auto answer = kx::sentry::post_with_limits (url, c.limits);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ (answer.body, c.body);
    EXPECT_EQ (answer.failure, c.failure);
    EXPECT_LT (elapsed, std::chrono::milliseconds (std::max (c.limits.connect_ms, c.limits.total_ms) + 2000));
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    UploadLimits,
    testing::Values (LimitCase { "answer_in_time", 300, { 2000, 4000 }, "answer-1", "" },
                     LimitCase { "never_answers", -1, { 2000, 1500 }, "", "no complete answer within 1500 ms" },
                     LimitCase { "no_connection", -2, { 1000, 4000 }, "", "no connection within 1000 ms" }),
    [] (const testing::TestParamInfo<LimitCase>& param) { return std::string (param.param.name); });

TEST_F (SentryUploadTest, TheOpenerInheritsNoDescriptorOfTheProcess)
{
    // Descriptors a host leaves open for its children: a pipe and a file without close-on-exec.
    int host_pipe[2];
    ASSERT_EQ (::pipe (host_pipe), 0);
    const int host_file = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (host_file, 0);

    zorv::test::LoopbackHttpServer server ("fd-check");
    init_with (zorv::test::loopback_dsn (server.port()));
    Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump());

    ::close (host_pipe[0]);
    ::close (host_pipe[1]);
    ::close (host_file);

    ASSERT_EQ (opener.calls().size(), 1);
    EXPECT_TRUE (opener.get_folder().getChildFile ("xdg-open.fds").loadFileAsString().contains ("2 -> "));
    EXPECT_TRUE (opener.inherited_descriptors().isEmpty()) << opener.inherited_descriptors().joinIntoString ("\n");
}

// The crash handler's thread blocks signals and hosts ignore some: the opener (and the
// browser it starts) begins with none blocked and none ignored.
TEST_F (SentryUploadTest, TheOpenerStartsWithNoSignalBlockedOrIgnored)
{
    zorv::test::LoopbackHttpServer server ("signals");
    init_with (zorv::test::loopback_dsn (server.port()));

    struct sigaction ignore
    {
    }, previous_hangup {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGHUP, &ignore, &previous_hangup);

    std::thread reporter (
        [this]
        {
            sigset_t all;
            sigfillset (&all);
            pthread_sigmask (SIG_SETMASK, &all, nullptr);
            Sentry::send_crash_report (kx::sentry::value_new_event(), fake_minidump());
        });
    reporter.join();
    ::sigaction (SIGHUP, &previous_hangup, nullptr);

    ASSERT_EQ (opener.calls().size(), 1);
    const auto state = opener.signal_state();
    ASSERT_EQ (state.size(), 2) << state.joinIntoString (" ");
    EXPECT_EQ (state[0], "SigBlk:\t0000000000000000");
    // Signals 32 and 33 belong to the C library, which cannot hand them to the opener reset
    // and installs its own handlers for them when it needs them.
    const auto ignored = state[1].fromFirstOccurrenceOf ("\t", false, false).getHexValue64();
    EXPECT_EQ (ignored & ~juce::int64 (0x180000000), 0) << state[1];
}

TEST_F (SentryTest, CrashFolderLiesBesideTheSettingsFileTheCallerNames)
{
    const juce::TemporaryFile folder;
    juce::PropertiesFile::Options options;
    options.applicationName = "Other";
    options.filenameSuffix = "settings";
    options.folderName = folder.getFile().getFullPathName() + "/";

    const ScopedEnvironmentVariable environment (Sentry::dsn_environment_variable, zorv::test::loopback_dsn (9));
    auto* sentry = Sentry::getInstance();
    sentry->init ("https://0123456789abcdef0123456789abcdef@crash-reports.invalid/30",
                  "kestrel-xenon-gmbh",
                  "zorvplug",
                  false,
                  options);

    EXPECT_EQ (sentry->get_crash_directory(), folder.getFile().getChildFile ("Crashes"));
    EXPECT_TRUE (sentry->get_crash_directory().isDirectory());
    folder.getFile().deleteRecursively();
}

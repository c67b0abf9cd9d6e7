// Crashes a real host process that has loaded the VST2 plug-in and checks what the crash
// reporter left behind: the upload, the deleted dump, the feedback page and the signal.

#include "CrashTestSupport.h"
#include "LoopbackHttpServer.h"
#include "crash/ChildProcess.h"

#include <sentry_juce/sentry_juce.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

// The test's own environment, copied by run_host into the child's minus the variables it replaces.
extern char** environ;

namespace
{
// The child gets two minutes, polled in 20 ms steps, so up to 6000 non-blocking waits before it is
// killed.
constexpr int child_timeout_ms = 120000;

// finished is false when the spawn failed or the child had to be killed; status is the raw waitpid
// status, read with WIFSIGNALED and WTERMSIG.
struct ChildResult
{
    bool finished = false;
    int status = 0;
};

// Each test gets a fresh home folder, a fake opener that records what it is asked to open, and a
// loopback server whose answer text the reporter later logs as the event id and puts in the
// feedback page's name.
class CrashedHost : public testing::Test
{
protected:
    // home only names a temporary path; SetUp makes it a folder, and TearDown removes it with
    // everything the host and reporter wrote there.
    void SetUp() override { ASSERT_TRUE (home.createDirectory().wasOk()); }
    void TearDown() override { home.deleteRecursively(); }

    // Runs the helper host with an isolated home, the fake opener first in PATH and the DSN
    // pointing at the loopback server.
    ChildResult run_host (const char* mode) { return run_host (mode, server.port()); }

    // A non-empty extra_argument becomes the host's third argument, as the second-copy test uses
    // to pass the copied library's path.
    ChildResult run_host (const char* mode, int service_port, const std::string& extra_argument = {})
    {
        // HOME, PATH, XDG_CONFIG_HOME and the DSN variable are left out here and set below, so the
        // child never sees two values for one name or the real home.
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            // An entry without '=' gives npos, so the whole entry counts as the name.
            const auto name = variable.substr (0, variable.find ('='));
            if (name != "HOME" && name != "PATH" && name != "XDG_CONFIG_HOME" &&
                name != Sentry::dsn_environment_variable)
                variables.push_back (variable);
        }
        // The reporter's config, crash and log folders then land under the temporary home, where
        // crash_folder and logs_folder look.
        variables.push_back ("HOME=" + home.getFullPathName().toStdString());
        // The fake opener comes first in PATH so the feedback page is opened by it and recorded.
        variables.push_back ("PATH=" + opener.path_with_fake_first());
        // The DSN sends the upload to the given port, either the fixture's server or a test's own.
        variables.push_back (std::string (Sentry::dsn_environment_variable) + "=" +
                             zorv::test::loopback_dsn (service_port));

        // envp points into the strings in variables, which must stay alive and unresized until
        // posix_spawn has run.
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back (variable.data());
        envp.push_back (nullptr);

        // Copies of the paths and arguments, since argv needs writable char pointers.
        std::string host_path = ZORV_CRASH_HOST_PATH;
        std::string plugin_path = ZORV_VST_LIBRARY_PATH;
        std::string mode_text = mode;
        std::string extra = extra_argument;
        // With no extra argument the fourth slot is nullptr, which ends argv there.
        char* argv[] = {
            host_path.data(), plugin_path.data(), mode_text.data(), extra.empty() ? nullptr : extra.data(), nullptr
        };

        // The file actions send the child's stdout to host-output.txt, truncated first, and stderr
        // onto the same file, so host_output shows both.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        const auto output = home.getChildFile ("host-output.txt").getFullPathName().toStdString();
        ::posix_spawn_file_actions_addopen (
            &actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        pid_t child = 0;
        // posix_spawn returns an error number rather than setting errno; any failure returns an
        // unfinished result, which fails the tests' first assertion.
        const auto spawned = ::posix_spawn (&child, host_path.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return {};

        ChildResult result;
        // Polls with WNOHANG so a hung host cannot block the test past the timeout.
        for (int waited = 0; waited < child_timeout_ms; waited += 20)
        {
            if (::waitpid (child, &result.status, WNOHANG) == child)
            {
                result.finished = true;
                return result;
            }
            juce::Thread::sleep (20);
        }

        ::kill (child, SIGKILL);
        ::waitpid (child, &result.status, 0);
        // On timeout the child is killed and reaped, so no zombie remains; finished stays false
        // and the caller's assertion prints the host's output.
        return result;
    }

    // Read afresh on each call; once the child has exited it holds everything the host printed.
    juce::String host_output() const { return home.getChildFile ("host-output.txt").loadFileAsString(); }
    void expect_lldb_unwinds_through_the_plugin (const std::string& minidump) const;
    juce::File crash_folder() const { return home.getChildFile (".config/ZORV/Crashes"); }
    juce::File logs_folder() const { return home.getChildFile (".config/Logs"); }

    // createTempFile gives a unique path that does not yet exist, made a folder in SetUp.
    const juce::File home = juce::File::createTempFile ("crash-home");
    zorv::test::FakeOpener opener;
    // The string is the body the server answers with; the tests expect it back in the log and the
    // page name.
    zorv::test::LoopbackHttpServer server { "7d3c2b1a0f9e8d7c6b5a493827161504" };
};

// LLDB reads the uploaded dump and unwinds the crashing thread through the plug-in.
void CrashedHost::expect_lldb_unwinds_through_the_plugin (const std::string& minidump) const
{
    // An empty path fails here with a hint instead of running nothing.
    const std::string lldb = ZORV_LLDB_PATH;
    ASSERT_FALSE (lldb.empty()) << "lldb is missing: run scripts/install-deps.sh";

    // The dump is written to a file because LLDB opens a core by path.
    const auto dump_file = home.getChildFile ("uploaded.dmp");
    ASSERT_TRUE (dump_file.replaceWithData (minidump.data(), minidump.size()));
    // With -b, LLDB runs the two commands in batch mode and exits; run_child gives it 60 seconds.
    const auto result = kx::crash::testing::run_child (
        { lldb, "-b", "-c", dump_file.getFullPathName().toStdString(), "-o", "bt", "-o", "image list" },
        std::chrono::seconds (60),
        { "PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages" });
    ASSERT_FALSE (result.timed_out) << result.output;

    const auto& out = result.output;
    EXPECT_NE (out.find ("stop reason = signal SIGSEGV"), std::string::npos) << out;
    EXPECT_NE (out.find ("ZORV.so`"), std::string::npos) << out;
    // getLinkedTarget resolves a link to the real library, the path LLDB lists.
    const auto plugin = juce::File (ZORV_VST_LIBRARY_PATH).getLinkedTarget().getFullPathName().toStdString();
    // The search starts at the "image list" command, so the match comes from the module list
    // rather than a backtrace frame.
    EXPECT_NE (out.find (plugin, out.find ("image list")), std::string::npos) << out;
}

TEST_F (CrashedHost, CrashInsideThePluginIsUploadedAndOffersTheFeedbackPage)
{
    const auto result = run_host ("inside-plugin");
    ASSERT_TRUE (result.finished) << host_output();
    // The host must end by the SIGSEGV itself, and "still alive" below shows it never went on
    // after the fault.
    ASSERT_TRUE (WIFSIGNALED (result.status)) << host_output();
    EXPECT_EQ (WTERMSIG (result.status), SIGSEGV);
    EXPECT_TRUE (host_output().contains ("instance ready"));
    EXPECT_FALSE (host_output().contains ("still alive"));

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u) << host_output();
    // Exactly one upload, to the minidump endpoint with the server's public key in the query.
    EXPECT_EQ (requests[0].target, std::string ("/api/30/minidump/?sentry_key=") + zorv::test::loopback_public_key);

    // Three parts in order: the event JSON, the minidump, then the log file.
    const auto parts = zorv::test::parse_multipart (requests[0].header ("content-type"), requests[0].body);
    ASSERT_EQ (parts.size(), 3u);

    EXPECT_EQ (parts[0].name, "sentry");
    EXPECT_FALSE (parts[0].has_filename);
    EXPECT_EQ (parts[0].content_type, "");
    const auto event = nlohmann::json::parse (parts[0].data);
    EXPECT_EQ (event["level"], "fatal");
    EXPECT_EQ (event["transaction"], "CRASH!");
    EXPECT_EQ (event["dist"], "VST");
    EXPECT_EQ (event["tags"]["Wrapper Type"], "VST");
    EXPECT_TRUE (event["contexts"].contains ("os"));
    EXPECT_TRUE (event["extra"].contains ("systemInfo"));
    // Here the unresolved library path is expected as the image's code_file, unlike the resolved
    // path LLDB lists.
    const auto& images = event["debug_meta"]["images"];
    EXPECT_TRUE (std::any_of (images.begin(),
                              images.end(),
                              [] (const nlohmann::json& image) {
                                  return image["code_file"] ==
                                         juce::File (ZORV_VST_LIBRARY_PATH).getFullPathName().toStdString();
                              }));

    EXPECT_EQ (parts[1].name, "upload_file_minidump");
    EXPECT_EQ (parts[1].filename, "upload_file_minidump");
    EXPECT_EQ (parts[1].content_type, "application/octet-stream");
    // "MDMP" is the minidump file signature.
    EXPECT_EQ (parts[1].data.substr (0, 4), "MDMP");
    expect_lldb_unwinds_through_the_plugin (parts[1].data);

    const auto logs = logs_folder().findChildFiles (juce::File::findFiles, false, "ZORV*.log");
    // Exactly one log is expected; its file name is both the name and the filename of the third
    // part.
    ASSERT_EQ (logs.size(), 1);
    EXPECT_EQ (parts[2].name, logs[0].getFileName().toStdString());
    EXPECT_EQ (parts[2].filename, logs[0].getFileName().toStdString());
    EXPECT_EQ (parts[2].content_type, "application/octet-stream");
    EXPECT_NE (parts[2].data.find ("Starting Log for ZORV 2.1.2371"), std::string::npos);
    // The log records the event id the server answered.
    EXPECT_TRUE (logs[0].loadFileAsString().contains ("event id:7d3c2b1a0f9e8d7c6b5a493827161504"));
    // The system context asks for the display only where the framework allows it.
    EXPECT_FALSE (logs[0].loadFileAsString().contains ("JUCE Assertion failure in juce_Displays.cpp"))
        << logs[0].loadFileAsString();

    // The dump is removed after the upload and the feedback page is named after the event id.
    EXPECT_TRUE (crash_folder().findChildFiles (juce::File::findFiles, false, "*.dmp").isEmpty());
    const auto page = crash_folder().getChildFile ("UserFeedBackDialog_7d3c2b1a0f9e8d7c6b5a493827161504.html");
    EXPECT_TRUE (page.existsAsFile());

    const auto calls = opener.calls();
    ASSERT_EQ (calls.size(), 1);
    // The opener is called once, with the page path as its only argument.
    EXPECT_EQ (calls[0], juce::StringArray { page.getFullPathName() });

    // The host's pipe and socket (and the reporter's own) stay behind.
    EXPECT_TRUE (opener.inherited_descriptors().isEmpty()) << opener.inherited_descriptors().joinIntoString ("\n");
}

// A host that loads two copies of the plug-in (two formats, or one file twice): each copy has
// a handler of its own, and a crash in the copy loaded second is reported.
TEST_F (CrashedHost, CrashInASecondCopyOfThePluginIsUploaded)
{
    // A copy of the resolved library in a folder with a space in its name, loaded beside the
    // original.
    const auto copy = home.getChildFile ("second copy/ZORV.so");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File (ZORV_VST_LIBRARY_PATH).getLinkedTarget().copyFileTo (copy));

    // The copy's path reaches the host as argv[3].
    const auto result = run_host ("inside-second-copy", server.port(), copy.getFullPathName().toStdString());
    ASSERT_TRUE (result.finished) << host_output();
    ASSERT_TRUE (WIFSIGNALED (result.status)) << host_output();
    EXPECT_EQ (WTERMSIG (result.status), SIGSEGV);
    EXPECT_TRUE (host_output().contains ("instance ready")) << host_output();

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u) << host_output();
    const auto parts = zorv::test::parse_multipart (requests[0].header ("content-type"), requests[0].body);
    // Only the minidump part is checked here, so two parts are enough.
    ASSERT_GE (parts.size(), 2u);
    EXPECT_EQ (parts[1].data.substr (0, 4), "MDMP");
    EXPECT_TRUE (
        crash_folder().getChildFile ("UserFeedBackDialog_7d3c2b1a0f9e8d7c6b5a493827161504.html").existsAsFile());
    EXPECT_EQ (opener.calls().size(), 1);
}

// The uploaded dump holds every thread of the host: LLDB shows each with a backtrace.
TEST_F (CrashedHost, UploadedDumpShowsEveryThreadOfTheHost)
{
    const auto result = run_host ("inside-plugin-with-threads");
    ASSERT_TRUE (result.finished) << host_output();
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u) << host_output();
    const auto parts = zorv::test::parse_multipart (requests[0].header ("content-type"), requests[0].body);
    ASSERT_GE (parts.size(), 2u);

    const std::string lldb = ZORV_LLDB_PATH;
    ASSERT_FALSE (lldb.empty()) << "lldb is missing: run scripts/install-deps.sh";
    const auto dump_file = home.getChildFile ("uploaded.dmp");
    ASSERT_TRUE (dump_file.replaceWithData (parts[1].data.data(), parts[1].data.size()));
    const auto lldb_result = kx::crash::testing::run_child (
        { lldb, "-b", "-c", dump_file.getFullPathName().toStdString(), "-o", "thread list", "-o", "bt all" },
        std::chrono::seconds (60),
        { "PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages" });
    ASSERT_FALSE (lldb_result.timed_out) << lldb_result.output;

    const juce::String out (lldb_result.output);
    // Only the output before the "bt all" command is the thread list.
    const auto listed = out.upToFirstOccurrenceOf ("bt all", false, false);
    int thread_lines = 0;
    for (const auto& line : juce::StringArray::fromLines (listed))
        thread_lines += line.trimStart().startsWith ("* thread #") || line.trimStart().startsWith ("thread #") ? 1 : 0;
    EXPECT_GE (thread_lines, 6) << out; // the crashing one, three parked, the reporter's and JUCE's own

    int parked = 0;
    // Every mention of the parked threads' function in the whole output, backtraces included,
    // counts; exactly three are expected.
    for (int at = out.indexOf ("host_parked_thread"); at >= 0; at = out.indexOf (at + 1, "host_parked_thread"))
        ++parked;
    EXPECT_EQ (parked, 3) << out;
    EXPECT_TRUE (out.contains ("stop reason = signal SIGSEGV")) << out;
    EXPECT_TRUE (out.contains ("ZORV.so`")) << out;
}

TEST_F (CrashedHost, ServiceThatNeverAnswersHoldsTheHostOnlyForTheUploadLimit)
{
    // This server takes the request and never sends a complete answer.
    zorv::test::LoopbackHttpServer silent ("never sent", 200, zorv::test::LoopbackHttpServer::never_answer);
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_host ("inside-plugin", silent.port());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE (result.finished) << host_output();
    ASSERT_TRUE (WIFSIGNALED (result.status)) << host_output();
    EXPECT_EQ (WTERMSIG (result.status), SIGSEGV);
    EXPECT_EQ (silent.requests().size(), 1u);
    // Elapsed covers the host's start too, so the bound allows 10 seconds beyond the upload limit.
    EXPECT_GE (elapsed, std::chrono::milliseconds (Sentry::upload_time_limit_ms));
    EXPECT_LT (elapsed, std::chrono::milliseconds (Sentry::upload_time_limit_ms + 10000));

    const auto logs = logs_folder().findChildFiles (juce::File::findFiles, false, "ZORV*.log");
    ASSERT_EQ (logs.size(), 1);
    const auto log = logs[0].loadFileAsString();
    EXPECT_TRUE (log.contains ("Crash upload cut off: no complete answer within " +
                               juce::String (Sentry::upload_time_limit_ms) + " ms"))
        << log;
    // With no answer, the logged event id is empty; both line endings are accepted.
    EXPECT_TRUE (log.contains ("event id:\r\n") || log.contains ("event id:\n")) << log;

    EXPECT_TRUE (crash_folder().findChildFiles (juce::File::findFiles, false, "*.dmp").isEmpty());
    // The page is still written, its name with an empty id, and opened once.
    EXPECT_TRUE (crash_folder().getChildFile ("UserFeedBackDialog_.html").existsAsFile());
    EXPECT_EQ (opener.calls().size(), 1);
}

TEST_F (CrashedHost, SecondFaultDuringASlowUploadLetsTheReportFinish)
{
    // A server that answers only after a delay, so the host's second fault lands during the
    // upload.
    zorv::test::LoopbackHttpServer slow ("5e1d2c3b4a5968778695a4b3c2d1e0f9", 200, 3000);
    const auto result = run_host ("inside-plugin-then-second-fault", slow.port());

    ASSERT_TRUE (result.finished) << host_output();
    ASSERT_TRUE (WIFSIGNALED (result.status)) << host_output();
    EXPECT_EQ (WTERMSIG (result.status), SIGSEGV);
    // The second fault must not let the host carry on past the crash.
    EXPECT_FALSE (host_output().contains ("still alive"));
    EXPECT_EQ (slow.requests().size(), 1u);

    const auto logs = logs_folder().findChildFiles (juce::File::findFiles, false, "ZORV*.log");
    ASSERT_EQ (logs.size(), 1);
    // The report still completes: the answered id is logged and the page bears it.
    EXPECT_TRUE (logs[0].loadFileAsString().contains ("event id:5e1d2c3b4a5968778695a4b3c2d1e0f9"))
        << logs[0].loadFileAsString();
    EXPECT_TRUE (crash_folder().findChildFiles (juce::File::findFiles, false, "*.dmp").isEmpty());
    const auto page = crash_folder().getChildFile ("UserFeedBackDialog_5e1d2c3b4a5968778695a4b3c2d1e0f9.html");
    EXPECT_TRUE (page.existsAsFile());
    ASSERT_EQ (opener.calls().size(), 1);
    EXPECT_EQ (opener.calls()[0], juce::StringArray { page.getFullPathName() });
}

TEST_F (CrashedHost, CrashOnAThreadThatNeverTouchesThePluginIsDeclined)
{
    // The host crashes on a thread of its own that never entered the plug-in.
    const auto result = run_host ("own-thread");
    ASSERT_TRUE (result.finished) << host_output();
    ASSERT_TRUE (WIFSIGNALED (result.status)) << host_output();
    EXPECT_EQ (WTERMSIG (result.status), SIGSEGV);
    EXPECT_TRUE (host_output().contains ("instance ready"));

    // The reporter was set up...
    EXPECT_TRUE (crash_folder().isDirectory());
    const auto logs = logs_folder().findChildFiles (juce::File::findFiles, false, "ZORV*.log");
    ASSERT_EQ (logs.size(), 1);
    // The log line shows the reporter was set up before the crash.
    EXPECT_TRUE (logs[0].loadFileAsString().contains ("Crash database is at"));

    // ...and left this crash alone.
    EXPECT_TRUE (crash_folder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    // Nothing was written, uploaded or opened for this crash.
    EXPECT_TRUE (server.requests().empty());
    EXPECT_TRUE (opener.calls().isEmpty());
}
} // namespace

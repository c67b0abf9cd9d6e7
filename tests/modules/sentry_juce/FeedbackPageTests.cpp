/*
 * Tests the feedback-page functions of kx::sentry. They cover building the user-feedback endpoint
 * from a DSN, reducing a server response to a usable event id, HTML and script-string escaping,
 * the page template's placeholders and texts, filling the template with hostile values, and
 * writing the page into a folder. Each parameterised suite runs one test body over a table of
 * cases, and the PrintTo overloads make gtest name a failing case by its input string. Each
 * fixture loads the template once per test, or removes its temporary folder in TearDown.
 */
#include <sentry_juce/sentry_juce.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
struct FeedbackUrlCase
{
    const char* dsn;
    const char* url;
};

// gtest finds this overload by argument-dependent lookup, so a failing case is reported by its DSN
// instead of as raw bytes of the struct.
void PrintTo (const FeedbackUrlCase& c, std::ostream* os)
{
    *os << testing::PrintToString (std::string (c.dsn));
}

class FeedbackUrl : public testing::TestWithParam<FeedbackUrlCase>
{
};

TEST_P (FeedbackUrl, PointsAtTheServiceOfTheDsn)
{
    // The cases show that any path before the final segment is kept in front of
    // "api/0/projects/…": "/tools/sentry/30" yields "/tools/sentry/api/0/…". The key and the
    // scheme carry over, and the port stays in the host. Text that does not parse as a DSN yields
    // an empty string.
    EXPECT_EQ (kx::sentry::make_feedback_url (GetParam().dsn, "kestrel-xenon-gmbh", "zorvplug"), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P (
    Dsns,
    FeedbackUrl,
    testing::Values (
        FeedbackUrlCase { "https://0123456789abcdef0123456789abcdef@crash-reports.invalid/30",
                          "https://crash-reports.invalid/api/0/projects/kestrel-xenon-gmbh/zorvplug/user-feedback/" },
        FeedbackUrlCase { "http://key@127.0.0.1:8123/30",
                          "http://127.0.0.1:8123/api/0/projects/kestrel-xenon-gmbh/zorvplug/user-feedback/" },
        FeedbackUrlCase { "https://key@127.0.0.2/tools/sentry/30",
                          "https://127.0.0.2/tools/sentry/api/0/projects/kestrel-xenon-gmbh/zorvplug/user-feedback/" },
        FeedbackUrlCase { "not a dsn", "" }));

struct EventIdCase
{
    const char* response;
    const char* id;
};

void PrintTo (const EventIdCase& c, std::ostream* os)
{
    *os << testing::PrintToString (std::string (c.response));
}

class SafeEventId : public testing::TestWithParam<EventIdCase>
{
};

TEST_P (SafeEventId, KeepsOnlyLettersDigitsAndDashes)
{
    // The cases show dashes kept while CR and LF are dropped, and slashes, dots, quotes and
    // brackets removed rather than replaced. Anything outside ASCII letters and digits is dropped,
    // and the result is capped at 64 characters: the 70-digit response keeps only its first 64.
    EXPECT_EQ (kx::sentry::make_safe_event_id (juce::String::fromUTF8 (GetParam().response)), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P (
    Responses,
    SafeEventId,
    testing::Values (EventIdCase { "4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a", "4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a" },
                     EventIdCase { "4f2c1a9e-0b7d-4c3e-8a6f-5b2d1c0e9f8a\r\n", "4f2c1a9e-0b7d-4c3e-8a6f-5b2d1c0e9f8a" },
                     EventIdCase { "../../etc/passwd", "etcpasswd" },
                     EventIdCase { "..\\..\\x", "x" },
                     EventIdCase { "\"><script>alert(1)</script>", "scriptalert1script" },
                     EventIdCase { "\xc3\xa4"
                                   "bc\xe2\x80\xa8",
                                   "bc" },
                     EventIdCase { "", "" },
                     EventIdCase { "0123456789012345678901234567890123456789012345678901234567890123456789",
                                   "0123456789012345678901234567890123456789012345678901234567890123" }));

TEST (FeedbackEscaping, HtmlEscapesMarkupAndQuotes)
{
    // The five characters &, <, >, " and ' and the backtick become entities. Non-ASCII letters
    // pass through unchanged.
    EXPECT_EQ (kx::sentry::escape_html ("a&b <i> \"q\" 'r' `s`"),
               "a&amp;b &lt;i&gt; &quot;q&quot; &#39;r&#39; &#96;s&#96;");
    EXPECT_EQ (kx::sentry::escape_html (juce::String::fromUTF8 ("Jürgen")), juce::String::fromUTF8 ("Jürgen"));
}

TEST (FeedbackEscaping, ScriptStringsCannotEndTheStringOrTheScript)
{
    EXPECT_EQ (kx::sentry::escape_script_string ("a\"b'c\\d"), "a\\\"b\\'c\\\\d");
    EXPECT_EQ (kx::sentry::escape_script_string ("</script><b>&"), "\\u003c/script\\u003e\\u003cb\\u003e\\u0026");
    EXPECT_EQ (kx::sentry::escape_script_string ("l1\nl2\r\t"), "l1\\nl2\\r\\u0009");
    EXPECT_EQ (kx::sentry::escape_script_string (juce::String::fromUTF8 ("x\xe2\x80\xa8y")), "x\\u2028y");
}

//==============================================================================
class FeedbackTemplate : public testing::Test
{
protected:
    // Each test gets a fresh copy of the template from the library.
    const juce::String page_template = kx::sentry::get_feedback_page_template();
};

TEST_F (FeedbackTemplate, HoldsEachPlaceholderOnceAndTheTexts)
{
    for (auto* placeholder : { "{event_id}", "{url}", "{dsn}", "{name}", "{email}", "{project_name}" })
    {
        // Equal first and last index means the placeholder occurs no more than once; the next
        // check makes sure it occurs at all.
        EXPECT_EQ (page_template.indexOf (placeholder), page_template.lastIndexOf (placeholder)) << placeholder;
        EXPECT_GE (page_template.indexOf (placeholder), 0) << placeholder;
    }

    for (auto* text :
         { "<title>Send crash report</title>",
           "<h1>Send crash report</h1>",
           "{project_name} or another plugin just crashed. Please help us solve the problem by telling us what "
           "happened.",
           "Please correct the errors below.",
           "Thanks! Your issue has the ID ",
           "\"Error: \"",
           "placeholder=\"NAME\"",
           "placeholder=\"EMAIL\"",
           "Please provide steps to reproduce the problem and other details like OS version, plugin host, etc.",
           "Send report",
           "\"Authorization\": \"DSN {dsn}\"",
           "function submit_form()" })
        EXPECT_TRUE (page_template.contains (text)) << text;

    // Together these require CRLF line endings throughout: removing every CRLF must leave no bare
    // LF behind.
    EXPECT_TRUE (page_template.contains ("\r\n"));
    EXPECT_FALSE (page_template.replace ("\r\n", "").containsChar ('\n'));
}

TEST_F (FeedbackTemplate, EveryRemoteResourceCarriesAnIntegrityHash)
{
    int remote = 0;
    juce::StringArray lines;
    // CRLF becomes a space so that an element spanning several lines stays in one token. Splitting
    // on "<" then gives one token per tag, starting with the tag name.
    lines.addTokens (page_template.replace ("\r\n", " "), "<", "");

    for (const auto& element : lines)
    {
        if (! element.contains ("https://"))
            continue;
        if (! (element.startsWith ("link ") || element.startsWith ("script ")))
            continue;

        ++remote;
        EXPECT_TRUE (element.contains ("integrity=\"sha384-")) << element;
        EXPECT_TRUE (element.contains ("crossorigin=\"anonymous\"")) << element;
    }
    EXPECT_EQ (remote, 2);
}

TEST_F (FeedbackTemplate, HostileValuesStayDataWhereverTheyStand)
{
    kx::sentry::FeedbackPageValues values;
    // Each value targets a different place in the page: an attribute value, a script string, the
    // Authorization header text and the heading.
    values.event_id = "\"><script>alert('id')</script>";
    values.url = "http://127.0.0.1/\"});alert('url');//</script>";
    values.dsn = "x\\\" + alert('dsn') + \"";
    values.name = "{email}\"><img src=x onerror=alert('name')>";
    values.email = "'onfocus='alert(1)";
    values.project_name = "<b>ZORV</b>";

    const auto page = kx::sentry::fill_feedback_page (page_template, values);

    EXPECT_FALSE (page.contains ("<script>alert"));
    EXPECT_FALSE (page.contains ("<img"));
    EXPECT_FALSE (page.contains ("<b>ZORV"));
    EXPECT_FALSE (page.contains ("'onfocus='"));
    // Counts matches by restarting the search one character past each hit, so overlapping
    // occurrences are counted too.
    const auto count = [] (const juce::String& text, const char* what)
    {
        int n = 0;
        for (auto i = text.indexOf (what); i >= 0; i = text.indexOf (i + 1, what))
            ++n;
        return n;
    };
    // Equal tag counts before and after filling mean that no value added a script or input
    // element.
    EXPECT_EQ (count (page, "<script"), count (page_template, "<script"));
    EXPECT_EQ (count (page, "</script"), count (page_template, "</script"));
    EXPECT_EQ (count (page, "<input"), count (page_template, "<input"));

    EXPECT_TRUE (page.contains ("value=\"&quot;&gt;&lt;script&gt;alert(&#39;id&#39;)&lt;/script&gt;\""));
    EXPECT_TRUE (page.contains ("url: \"http://127.0.0.1/\\\"});alert(\\'url\\');//\\u003c/script\\u003e\""));
    EXPECT_TRUE (page.contains ("\"DSN x\\\\\\\" + alert(\\'dsn\\') + \\\"\""));
    // A value holding a later placeholder is not filled again.
    EXPECT_TRUE (page.contains ("value=\"{email}&quot;&gt;&lt;img src=x onerror=alert(&#39;name&#39;)&gt;\""));
    EXPECT_TRUE (page.contains ("value=\"&#39;onfocus=&#39;alert(1)\""));
    EXPECT_TRUE (page.contains ("<h3>&lt;b&gt;ZORV&lt;/b&gt; or another plugin just crashed."));
}

//==============================================================================
class FeedbackPageFile : public testing::Test
{
protected:
    // juce::File::createTempFile only names an unused path without creating it; each test creates
    // it as a folder, or as a file, itself.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& event_id)
    {
        return kx::sentry::write_feedback_page (
            folder, "http://key@127.0.0.1:8123/30", "kestrel-xenon-gmbh", "zorvplug", event_id, "logon-name", "");
    }

    const juce::File folder = juce::File::createTempFile ("crashes");
};

TEST_F (FeedbackPageFile, IsNamedAfterTheEventAndPrefilled)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto page = write ("abc");

    EXPECT_EQ (page, folder.getChildFile ("UserFeedBackDialog_abc.html"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (page.loadFileAsData (bytes));
    const auto text = bytes.toString();

    // 0xef is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE (static_cast<const unsigned char*> (bytes.getData())[0], 0xef); // no byte-order mark
    EXPECT_TRUE (text.contains ("id=\"event_id\" name=\"event_id\" value=\"abc\""));
    EXPECT_TRUE (text.contains ("name=\"name\" placeholder=\"NAME\" value=\"logon-name\""));
    EXPECT_TRUE (text.contains ("name=\"email\" placeholder=\"EMAIL\" value=\"\""));
    EXPECT_TRUE (text.contains (
        "<h3>ZORV or another plugin just crashed. Please help us solve the problem by telling us what happened.</h3>"));
    EXPECT_TRUE (
        text.contains ("url: \"http://127.0.0.1:8123/api/0/projects/kestrel-xenon-gmbh/zorvplug/user-feedback/\""));
    EXPECT_TRUE (text.contains ("\"DSN http://key@127.0.0.1:8123/30\""));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    struct stat info
    {
    };
    ASSERT_EQ (::stat (page.getFullPathName().toRawUTF8(), &info), 0);
    // 0111 masks the execute bits of owner, group and others; all must be clear.
    EXPECT_EQ (info.st_mode & 0111, 0u);
}

TEST_F (FeedbackPageFile, PathLikeOrEmptyIdsStayInsideTheFolder)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // Dots and slashes are stripped from the id before it becomes part of the name, so each page
    // lands directly in the folder.
    EXPECT_EQ (write ("../../outside"), folder.getChildFile ("UserFeedBackDialog_outside.html"));
    EXPECT_EQ (write ("/etc/cron.d/x"), folder.getChildFile ("UserFeedBackDialog_etccrondx.html"));

    const auto empty = write ("");
    EXPECT_EQ (empty, folder.getChildFile ("UserFeedBackDialog_.html"));
    EXPECT_TRUE (empty.loadFileAsString().contains ("name=\"event_id\" value=\"\""));

    // Three writes with distinct cleaned ids leave exactly three files, and none was written
    // elsewhere below the folder.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true).size(), 3);
}

TEST_F (FeedbackPageFile, UnwritableFolderGivesNoPage)
{
    // A plain file at the folder's path makes writing fail; the function then returns a default
    // juce::File.
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    EXPECT_EQ (write ("abc"), juce::File());
}
} // namespace

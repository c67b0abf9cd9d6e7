/*
 * Builds the user-feedback HTML page shown after a crash upload, writes it into the crash folder
 * and opens it in a separate process. write_feedback_page reduces the service's answer to a safe
 * event id, builds the feedback address from the DSN and slugs, and fills the template compiled
 * into the binary in a single pass, escaping each value for where its placeholder stands.
 * open_feedback_page then starts xdg-open on that file with a cleaned descriptor and signal state
 * and waits a bounded time for it, so a hanging opener cannot stall the crash path.
 */
#include <SentryJuceResources.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, handed unchanged to the spawned opener.
extern char** environ;

namespace kx::sentry
{
namespace
{
enum class Escaping
{
    html,
    script_string
};

struct Placeholder
{
    const char* text;
    // Pointer to the FeedbackPageValues field that fills this placeholder, read through
    // values.*value.
    juce::String FeedbackPageValues::*value;
    Escaping escaping;
};

// Where each placeholder stands in the template decides how its value is escaped.
const Placeholder placeholders[] = {
    { "{event_id}", &FeedbackPageValues::event_id, Escaping::html },
    { "{url}", &FeedbackPageValues::url, Escaping::script_string },
    { "{dsn}", &FeedbackPageValues::dsn, Escaping::script_string },
    { "{name}", &FeedbackPageValues::name, Escaping::html },
    { "{email}", &FeedbackPageValues::email, Escaping::html },
    { "{project_name}", &FeedbackPageValues::project_name, Escaping::html },
};

juce::String hex4 (juce::juce_wchar c)
{
    return "\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4);
}
} // namespace

juce::String
make_feedback_url (const juce::String& dsn, const juce::String& organization_slug, const juce::String& project_slug)
{
    const auto parsed = Dsn::parse (dsn.toStdString());
    // An unparsable DSN gives an empty address, which the page then receives as its url value.
    if (! parsed)
        return {};

    // The port appears only when the DSN spelled one out; otherwise the scheme's default applies.
    const auto port = parsed->has_explicit_port ? ":" + juce::String (parsed->port) : juce::String();
    // The slugs are escaped as URL parameters so their text stays inside its own path segment.
    const auto url = juce::String (parsed->scheme) + "://" + juce::String (parsed->host) + port + "/" +
                     juce::String (parsed->path_prefix) + "api/0/projects/" +
                     juce::URL::addEscapeChars (organization_slug, true) + "/" +
                     juce::URL::addEscapeChars (project_slug, true) + "/user-feedback/";

    return juce::URL (url).toString (true);
}

juce::String make_safe_event_id (const juce::String& response)
{
    constexpr int max_length = 64;
    juce::String id;

    for (auto c : response)
    {
        // The limit counts kept characters, not characters read, so leading noise does not shorten
        // the id.
        if (id.length() >= max_length)
            break;
        // isLetterOrDigit also accepts letters of other scripts; c < 128 keeps the id ASCII. For
        // an answer {"id":"ab-12"} the result is idab-12, because the key's letters are kept too.
        if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128)
            id += c;
        else if (c == '-')
            id += c;
    }
    return id;
}

juce::String escape_html (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto c : text)
    {
        // Single pass over the input, so an inserted entity's own '&' is never escaped again.
        switch (c)
        {
            case '&':
                result << "&amp;";
                break;
            case '<':
                result << "&lt;";
                break;
            case '>':
                result << "&gt;";
                break;
            case '"':
                result << "&quot;";
                break;
            case '\'':
                result << "&#39;";
                break;
            case '`':
                result << "&#96;";
                break;
            default:
                result += c;
                break;
        }
    }
    return result;
}

juce::String escape_script_string (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto c : text)
    {
        switch (c)
        {
            case '\\':
                // Backslash and both quote kinds are escaped so the value is valid inside either
                // quote style.
                result << "\\\\";
                break;
            case '"':
                result << "\\\"";
                break;
            case '\'':
                result << "\\'";
                break;
            case '\n':
                result << "\\n";
                break;
            case '\r':
                result << "\\r";
                break;
            // Characters that could end the script element or start markup inside it.
            case '<':
            case '>':
            case '&':
            case '`':
            // U+2028 and U+2029 end a line in older JavaScript, which would break the string
            // literal.
            case 0x2028:
            case 0x2029:
                result << hex4 (c);
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    result << hex4 (c);
                else
                    result += c;
                break;
        }
    }
    return result;
}

juce::String fill_feedback_page (const juce::String& page_template, const FeedbackPageValues& values)
{
    juce::String page;
    page.preallocateBytes (page_template.getNumBytesAsUTF8() + 1024);

    auto rest = page_template.getCharPointer();
    while (! rest.isEmpty())
    {
        const Placeholder* found = nullptr;
        // Only a '{' can start a placeholder, so every other character skips the comparisons.
        if (*rest == '{')
            for (const auto& placeholder : placeholders)
                if (rest.compareUpTo (juce::CharPointer_ASCII (placeholder.text),
                                      (int) std::strlen (placeholder.text)) == 0)
                {
                    found = &placeholder;
                    break;
                }

        if (found == nullptr)
        {
            // Unknown braces and all other text are copied one character at a time.
            page += rest.getAndAdvance();
            continue;
        }

        const auto& value = values.*(found->value);
        page << (found->escaping == Escaping::html ? escape_html (value) : escape_script_string (value));
        // Moves past the placeholder in the template, never through the inserted value: with "Hi
        // {name}!" and name "<b>{dsn}" the page gets Hi &lt;b&gt;{dsn}! and {dsn} is not expanded.
        rest += (int) std::strlen (found->text);
    }
    return page;
}

juce::String get_feedback_page_template()
{
    return juce::String::fromUTF8 (SentryJuceResources::UserFeedBackDialog_html,
                                   SentryJuceResources::UserFeedBackDialog_htmlSize);
}

juce::File write_feedback_page (const juce::File& crash_folder,
                                const juce::String& dsn,
                                const juce::String& organization_slug,
                                const juce::String& project_slug,
                                const juce::String& event_id,
                                const juce::String& username,
                                const juce::String& email)
{
    // The same reduced id names the file, so it cannot add path separators; an empty answer gives
    // UserFeedBackDialog_.html.
    const auto safe_id = make_safe_event_id (event_id);

    FeedbackPageValues values;
    values.event_id = safe_id;
    values.url = make_feedback_url (dsn, organization_slug, project_slug);
    values.dsn = dsn;
    values.name = username;
    values.email = email;
    values.project_name = Sentry::product_name;

    const auto page = fill_feedback_page (get_feedback_page_template(), values);
    const auto file = crash_folder.getChildFile ("UserFeedBackDialog_" + safe_id + ".html");

    // A failed write returns a default File, which the caller tests before opening anything.
    if (! file.replaceWithText (page, false, false, "\r\n"))
        return {};

    file.setExecutePermission (false);
    return file;
}

bool open_feedback_page (const juce::File& page)
{
    // The opener (and the browser it may become) gets no descriptor of the crashed process
    // but the standard three: no sockets, pipes or files of the host.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    const std::string program = "xdg-open";
    const std::string path = page.getFullPathName().toStdString();
    // argv needs non-const char pointers; both strings live until posix_spawnp returns.
    char* arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (path.c_str()), nullptr };

    // Nor the crash handler thread's blocked signals or the host's ignored ones: the browser
    // it may start must end on SIGTERM, SIGINT and SIGHUP like any other.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return false;
    }
    sigset_t none, every;
    sigemptyset (&none);
    sigfillset (&every);
    // SIGKILL and SIGSTOP are left out because their actions cannot be changed.
    sigdelset (&every, SIGKILL);
    sigdelset (&every, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &every);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    // posix_spawnp searches PATH for the program and returns an error number rather than setting
    // errno.
    const int failed = posix_spawnp (&child, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    // Only a failed start counts as failure; an opener that outlives the wait still returns true.
    if (failed != 0)
        return false;

    // xdg-open hands the page to the browser and returns; do not let a stuck one hold the crash.
    for (int waited = 0; waited < opener_time_limit_ms; waited += 20)
    {
        // waitpid returns 0 while the child runs; its pid on exit (which also reaps it) or -1 on
        // error ends the wait. With a 5000 ms limit this polls about 250 times.
        if (waitpid (child, nullptr, WNOHANG) != 0)
            return true;
        juce::Thread::sleep (20);
    }
    // After the time limit the opener is left running and only the overrun is logged.
    Sentry::write_crash_log_line ("The feedback page opener did not finish within " +
                                  juce::String (opener_time_limit_ms) + " ms");
    return true;
}
} // namespace kx::sentry

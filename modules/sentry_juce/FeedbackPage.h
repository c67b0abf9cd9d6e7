#pragma once

namespace kx::sentry
{
// The user-feedback interface of the service behind a DSN:
// scheme://host[:port]/<path prefix>api/0/projects/<organisation>/<project>/user-feedback/
// The public key is not put into the address (the page sends it in its Authorization header, and
// browsers refuse requests whose address carries credentials). Empty when the DSN cannot be parsed.
juce::String
make_feedback_url (const juce::String& dsn, const juce::String& organization_slug, const juce::String& project_slug);

// The service's answer reduced to letters, digits and '-', at most 64 of them, so it can
// become part of a file name inside the crash folder and of the page.
juce::String make_safe_event_id (const juce::String& response);

// For HTML text and quoted attribute values.
juce::String escape_html (const juce::String& text);

// For the inside of a double- or single-quoted string of an inline script.
juce::String escape_script_string (const juce::String& text);

struct FeedbackPageValues
{
    juce::String event_id, url, dsn, name, email, project_name;
};

// Replaces each placeholder of the template in one pass, escaped for where it stands, so a
// value is never scanned for placeholders again.
juce::String fill_feedback_page (const juce::String& page_template, const FeedbackPageValues& values);

// The page template compiled into the binary.
juce::String get_feedback_page_template();

// Writes crash_folder/UserFeedBackDialog_<safe event id>.html (UTF-8, no BOM, CRLF, never executable).
// Returns the file, or a default File when it could not be written.
juce::File write_feedback_page (const juce::File& crash_folder,
                                const juce::String& dsn,
                                const juce::String& organization_slug,
                                const juce::String& project_slug,
                                const juce::String& event_id,
                                const juce::String& username,
                                const juce::String& email);

// Runs xdg-open with the path as its one argument (no shell), no inherited descriptor above
// standard error, an empty signal mask and every signal's default action. Waits at most
// opener_time_limit_ms for it.
constexpr int opener_time_limit_ms = 5000;
bool open_feedback_page (const juce::File& page);
} // namespace kx::sentry

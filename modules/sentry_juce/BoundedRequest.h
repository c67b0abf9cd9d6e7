#pragma once

namespace kx::sentry
{
struct RequestLimits
{
    int connect_ms = 5000;  // until the first byte of the request has been sent
    int total_ms = 20000;   // the whole request, answer included
    int answer_bytes = 256; // read of the answer at most (an event id is 32 characters)
};

struct BoundedAnswer
{
    juce::String body;           // empty when the request failed or was cut off
    juce::String failure;        // why it was cut off; empty when it ran to its end
    bool answer_cut_off = false; // the answer was longer than the limit: body is its start
};

// The answer's text for one log line: line breaks, other control characters and the
// backslash written as escapes, so nothing the service sends can start a line of its own.
juce::String escape_for_log (const juce::String& text);

// POSTs the URL's parameters and files (as URL::readEntireTextStream (true) does) and reads
// the start of the answer, cancelling the request when a time limit passes: the framework's
// curl backend has no bound of its own on a whole request.
BoundedAnswer post_with_limits (const juce::URL& url, RequestLimits limits);
} // namespace kx::sentry

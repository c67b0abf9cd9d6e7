#pragma once

namespace kx::sentry
{
struct RequestLimits
{
    int connect_ms = 5000; // until the first byte of the request has been sent
    int total_ms = 20000;  // the whole request, answer included
};

struct BoundedAnswer
{
    juce::String body;    // empty when the request failed or was cut off
    juce::String failure; // why it was cut off; empty when it ran to its end
};

// POSTs the URL's parameters and files (as URL::readEntireTextStream (true) does) and reads
// the answer, cancelling the request when a limit passes: the framework's curl backend has no
// bound of its own on a whole request.
BoundedAnswer post_with_limits (const juce::URL& url, RequestLimits limits);
} // namespace kx::sentry

/*
 * Posts to a URL with a time limit on connecting, one on the whole exchange and a cap on the bytes
 * of the answer. post_with_limits opens a stream with SendProgress as its listener. A Watchdog
 * thread lives through the connect and the read, checks the deadlines every 20 ms and cancels the
 * stream once one passes, keeping the reason. When there is a failure the body is emptied, so a
 * caller gets either an answer or a reason.
 */
namespace kx::sentry
{
namespace
{
// Tells the watchdog that the connection stands: curl has taken request bytes to send.
class SendProgress : public juce::WebInputStream::Listener
{
public:
    // Returning true lets the upload go on; the first positive byte count lifts the connect
    // deadline.
    bool postDataSendProgress (juce::WebInputStream&, int bytes_sent, int) override
    {
        if (bytes_sent > 0)
            sent_something = true;
        return true;
    }

    // Atomic because the watchdog thread reads it while the stream's thread sets it.
    std::atomic<bool> sent_something { false };
};

// Cancels the stream from its own thread when a limit passes; the stream's cancel is made
// for being called while another thread reads.
class Watchdog
{
public:
    Watchdog (juce::WebInputStream& stream, const SendProgress& progress, RequestLimits limits)
        : thread (
              [this, &stream, &progress, limits]
              {
                  const kx::crash::ScopedAltSignalStack alt_stack;
                  watch (stream, progress, limits);
              })
    {
    }

    // finished is set under the mutex before the notify, so watch sees it at its next check or
    // when it wakes, and join does not wait out a deadline.
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        thread.join();
    }

    juce::String get_failure() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return failure;
    }

private:
    void watch (juce::WebInputStream& stream, const SendProgress& progress, RequestLimits limits)
    {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto connect_deadline = start + std::chrono::milliseconds (limits.connect_ms);
        const auto total_deadline = start + std::chrono::milliseconds (limits.total_ms);

        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            if (finished)
                return;

            const auto now = clock::now();
            if (! progress.sent_something && now >= connect_deadline)
                failure = "no connection within " + juce::String (limits.connect_ms) + " ms";
            else if (now >= total_deadline)
                failure = "no complete answer within " + juce::String (limits.total_ms) + " ms";

            if (failure.isNotEmpty())
            {
                // Unlocked before cancel so get_failure and the destructor are not held up while
                // cancel runs.
                lock.unlock();
                stream.cancel();
                return;
            }
            wake.wait_for (lock, std::chrono::milliseconds (20));
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    juce::String failure;
    std::thread thread;
};
} // namespace

juce::String escape_for_log (const juce::String& text)
{
    const auto escaped = kx::model::external_text::escape_controls (text.toStdString());
    return juce::String::fromUTF8 (escaped.data(), static_cast<int> (escaped.size()));
}

namespace
{
// Reads at most limit bytes of the answer; the rest is never fetched.
juce::MemoryBlock read_start_of_answer (juce::WebInputStream& stream, int limit, bool& cut_off)
{
    juce::MemoryBlock data;
    char buffer[256];
    while ((int) data.getSize() < limit)
    {
        const auto wanted = std::min ((int) sizeof (buffer), limit - (int) data.getSize());
        const auto got = stream.read (buffer, wanted);
        if (got <= 0)
            break;
        data.append (buffer, (size_t) got);
    }
    // Cut off only when the limit was reached and the stream still has bytes; an answer of exactly
    // limit bytes that ends there counts as whole.
    cut_off = (int) data.getSize() >= limit && ! stream.isExhausted();
    return data;
}
} // namespace

BoundedAnswer post_with_limits (const juce::URL& url, RequestLimits limits)
{
    juce::WebInputStream stream (url, true);
    stream.withNumRedirectsToFollow (5);

    SendProgress progress;
    BoundedAnswer answer;
    {
        // Built before connect so that the deadlines also cover connecting; the scope makes sure
        // its thread is joined before the answer is returned.
        const Watchdog watchdog (stream, progress, limits);
        if (stream.connect (&progress))
        {
            const auto data = read_start_of_answer (stream, limits.answer_bytes, answer.answer_cut_off);
            // The service's answer may hold any bytes, and the cut may fall inside a character.
            answer.body = kx::model::external_text::to_juce_string (
                { static_cast<const char*> (data.getData()), data.getSize() });
        }
        answer.failure = watchdog.get_failure();
    }

    // A cancelled stream may have left part of a body; that part is dropped, so a failure never
    // comes with text.
    if (answer.failure.isNotEmpty())
        answer.body.clear();
    return answer;
}
} // namespace kx::sentry

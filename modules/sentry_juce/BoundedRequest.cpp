namespace kx::sentry
{
namespace
{
// Tells the watchdog that the connection stands: curl has taken request bytes to send.
class SendProgress : public juce::WebInputStream::Listener
{
public:
    bool postDataSendProgress (juce::WebInputStream&, int bytes_sent, int) override
    {
        if (bytes_sent > 0)
            sent_something = true;
        return true;
    }

    std::atomic<bool> sent_something { false };
};

// Cancels the stream from its own thread when a limit passes; the stream's cancel is made
// for being called while another thread reads.
class Watchdog
{
public:
    Watchdog (juce::WebInputStream& stream, const SendProgress& progress, RequestLimits limits)
        : thread ([this, &stream, &progress, limits] { watch (stream, progress, limits); })
    {
    }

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

BoundedAnswer post_with_limits (const juce::URL& url, RequestLimits limits)
{
    juce::WebInputStream stream (url, true);
    stream.withNumRedirectsToFollow (5);

    SendProgress progress;
    juce::String body;
    juce::String failure;
    {
        const Watchdog watchdog (stream, progress, limits);
        if (stream.connect (&progress))
            body = stream.readEntireStreamAsString();
        failure = watchdog.get_failure();
    }

    if (failure.isNotEmpty())
        body.clear();
    return { body, failure };
}
} // namespace kx::sentry

#pragma once

// The process-wide crash reporter of a deliverable: a dated log file for every load, the
// crash-report scope (release, host, system context, user) and an in-process crash handler
// that uploads a minidump of every crash passing through this module and then offers the
// user a feedback page.
class Sentry : public juce::DeletedAtShutdown
{
public:
    static constexpr const char* product_name = "ZORV";
    static constexpr const char* product_version = "2.1.2371";

    // Set and not empty, it replaces the DSN given to init (tests point it at a loopback service).
    static constexpr const char* dsn_environment_variable = "ZORV_CRASH_DSN";

    Sentry();
    ~Sentry() override;

    // Configures the reporter once; later calls change nothing. The crash folder is "Crashes"
    // beside the user settings file that settings_options describe (the plug-in's own).
    void init (const char* dsn,
               const char* organization_slug,
               const char* project_slug,
               bool debug,
               const juce::PropertiesFile::Options& settings_options);

    // Bounds of the crash upload: a connection (up to the first byte sent), the whole request
    // and the answer read (the event id is 32 characters).
    static constexpr int upload_connect_time_limit_ms = 5000;
    static constexpr int upload_time_limit_ms = 20000;
    static constexpr int upload_answer_limit_bytes = 256;

    static void set_user (const juce::String& id,
                          const juce::String& email,
                          const juce::String& ip_address,
                          const juce::String& username);

    // Hands out the pending crash message once.
    static juce::String take_message();

    //==============================================================================
    // Crash path: runs on the crash handler's thread while the crashing thread waits.
    static std::unique_ptr<kx::crash::ExceptionHandler> create_crash_handler (const juce::File& dump_folder);
    static bool crash_filter (void* context, const kx::crash::CrashContext& crash);
    static bool on_minidump (const char* dump_folder,
                             const char* minidump_id,
                             void* context,
                             const kx::crash::CrashContext& crash,
                             bool succeeded);
    static void send_crash_report (kx::sentry::Value event, const juce::MemoryBlock& minidump);

    // A line of the log written from the crash path: straight to the file, never through the
    // framework's logger, whose lock the crashed thread may hold.
    static void write_crash_log_line (const juce::String& line);
    static void show_feedback_page (const juce::File& crash_folder,
                                    const juce::String& dsn,
                                    const juce::String& organization_slug,
                                    const juce::String& project_slug,
                                    const juce::String& event_id,
                                    const juce::String& username,
                                    const juce::String& email);

    // The transaction of a crash: the exception being handled on this thread, else the
    // pending message, else "CRASH!".
    static juce::String make_transaction (const juce::String& pending_message);

    //==============================================================================
    // Transport of events that the client sends on its own.
    static void transport_callback (const kx::sentry::Envelope& envelope, void* data);
    static void add_send_job (std::function<void()> job);
    static bool post_request (const kx::sentry::PreparedRequest& request);

    //==============================================================================
    // The log file for a reporter created at the given time: Logs/ZORV<date_time>.log in the
    // folder, or the next free "(2)", "(3)" ... name when that file exists.
    static juce::File make_log_file (const juce::File& application_data_folder, juce::Time time);

    // The DSN init uses: the environment's override when set and not empty, else the given one.
    static std::string effective_dsn (const char* dsn);

    bool is_initialised() const noexcept { return ! dsn.empty(); }
    const std::string& get_dsn() const noexcept { return dsn; }
    juce::String get_organization_slug() const { return organization_slug; }
    juce::String get_project_slug() const { return project_slug; }
    juce::String get_username() const { return username; }
    juce::String get_email() const { return email; }
    juce::File get_crash_directory() const { return crash_directory; }
    juce::File get_log_file() const { return logger->getLogFile(); }
    bool has_crash_handler() const noexcept { return crash_handler != nullptr; }

    JUCE_DECLARE_SINGLETON (Sentry, false)

private:
    juce::ThreadPool thread_pool { 1 };
    std::string dsn;
    std::unique_ptr<kx::crash::ExceptionHandler> crash_handler;
    juce::String message;
    juce::String organization_slug;
    juce::String project_slug;
    juce::String email;
    juce::String username;
    juce::File crash_directory;
    std::unique_ptr<juce::FileLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (Sentry)
};

/*
 * Implements the process-wide crash reporter. The constructor opens a dated log file; init,
 * effective once a non-empty DSN is stored, sets the DSN and slugs, installs the logger, creates
 * the crash folder and crash handler, and configures the client's scope. On a crash, crash_filter
 * runs in the signal handler and lets only stacks through this module be reported; on_minidump
 * loads the dump and send_crash_report uploads it with the event and attachments under time
 * limits, logs the answer and opens the feedback page. Events the client sends by itself go
 * through transport_callback onto a one-thread pool. The singleton's fields and the file-scope
 * module filter are the state shared across these paths.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <exception>

namespace
{
// Made at install for this module's own code: tells whether a crashing stack passes through it.
kx::crash::ModuleFilter crash_module_filter;

juce::String demangled_type_name (const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns malloc'd memory, freed here by std::free; any nonzero status falls
    // back to the mangled name.
    std::unique_ptr<char, decltype (&std::free)> name (abi::__cxa_demangle (type.name(), nullptr, nullptr, &status),
                                                       &std::free);
    return juce::String (status == 0 && name != nullptr ? name.get() : type.name());
}

// The logs' parent: $XDG_CONFIG_HOME when it names an absolute folder, as for the settings.
juce::File user_configuration_folder()
{
#if JUCE_LINUX || JUCE_BSD
    const auto* variable = std::getenv ("XDG_CONFIG_HOME");
    const auto folder = kx::model::external_text::to_juce_string (variable != nullptr ? variable : "");
    // An unset, empty or relative value falls through to the framework's application data folder.
    if (juce::File::isAbsolutePath (folder))
        return juce::File (folder);
#endif
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

kx::sentry::Value make_user (const juce::String& id,
                             const juce::String& email,
                             const juce::String& ip_address,
                             const juce::String& username)
{
    auto user = kx::sentry::Value::object();
    const std::pair<const char*, const juce::String*> fields[] = {
        { "id", &id }, { "email", &email }, { "ip_address", &ip_address }, { "username", &username }
    };

    // Only non-empty fields become keys, so set_user with just a username gives an object holding
    // the single key username.
    for (const auto& [key, value] : fields)
        if (value->isNotEmpty())
            user[key] = value->toStdString();

    return user;
}
} // namespace

JUCE_IMPLEMENT_SINGLETON (Sentry)

//==============================================================================
Sentry::Sentry()
{
    // Each construction gets its own log file named by the current time.
    const auto log_file = make_log_file (user_configuration_folder(), juce::Time::getCurrentTime());
    const auto welcome = juce::String ("Starting Log for ") + product_name + " " + product_version;
    logger = std::make_unique<juce::FileLogger> (log_file, welcome, 0);
}

Sentry::~Sentry()
{
    // The client is shut down before the logger is released.
    kx::sentry::shutdown();

    // Another logger may have been installed since init: leave that one alone.
    if (juce::Logger::getCurrentLogger() == logger.get())
        juce::Logger::setCurrentLogger (nullptr);

    // Afterwards getInstanceWithoutCreating returns null, which the crash path and the queued
    // display callback check.
    clearSingletonInstance();
    logger.reset();
}

juce::File Sentry::make_log_file (const juce::File& application_data_folder, juce::Time time)
{
    auto file = application_data_folder.getChildFile ("Logs")
                    .getChildFile (juce::String (product_name) + time.formatted ("%Y-%m-%d_%H-%M-%S"))
                    .withFileExtension (".log");

    // Two loads within the same second would share a name; the existing file is kept and a
    // numbered sibling used.
    return file.exists() ? file.getNonexistentSibling (true) : file;
}

std::string Sentry::effective_dsn (const char* dsn)
{
    // An empty variable counts as unset; only the environment's text is passed through valid_utf8.
    if (const char* from_environment = std::getenv (dsn_environment_variable);
        from_environment != nullptr && *from_environment != 0)
        return kx::model::external_text::valid_utf8 (from_environment);

    // A null DSN becomes empty, leaving is_initialised false.
    return dsn != nullptr ? dsn : "";
}

void Sentry::init (const char* dsn_text,
                   const char* organization_slug_text,
                   const char* project_slug_text,
                   bool debug,
                   const juce::PropertiesFile::Options& settings_options)
{
    // The guard tests the stored DSN, so an init whose DSN and override are both empty leaves a
    // later init free to run.
    if (! dsn.empty())
        return;

    dsn = effective_dsn (dsn_text);
    organization_slug = juce::String::fromUTF8 (organization_slug_text != nullptr ? organization_slug_text : "");
    project_slug = juce::String::fromUTF8 (project_slug_text != nullptr ? project_slug_text : "");

    kx::sentry::Options options;
    // The transport captures this; the callback's data argument is unused.
    options.transport = [this] (const kx::sentry::Envelope& envelope) { transport_callback (envelope, this); };

    // The file logger becomes the framework's logger only here, not at construction.
    juce::Logger::setCurrentLogger (logger.get());

    const auto log_file = logger->getLogFile();
    // The log file is attached to every event the client sends.
    options.attachments.push_back ({ log_file.getFileName().toStdString(), log_file.getFullPathName().toStdString() });

    // Beside the user settings file, which every deliverable opens with the same options.
    crash_directory = settings_options.getDefaultFile().getParentDirectory().getChildFile ("Crashes");
    juce::Logger::writeToLog ("Crash database is at " + crash_directory.getFullPathName());
    crash_directory.createDirectory();

    options.database_path = crash_directory.getFullPathName().toStdString();
    // The handler is created only after the crash folder exists, and before the client starts;
    // set_log_file gives it the path that write_crash_log_line writes to.
    crash_handler = create_crash_handler (crash_directory);
    crash_handler->set_log_file (log_file.getFullPathName().toStdString());

    const auto host = juce::PluginHostType().getHostDescription();
    const auto wrapper_type =
        juce::AudioProcessor::getWrapperTypeDescription (juce::PluginHostType::getPluginLoadedAs());

    options.dsn = dsn;
    options.release = product_version;
    options.environment = host;
    options.dist = wrapper_type;
    options.debug = debug;
    kx::sentry::init (std::move (options));

    kx::sentry::set_extra (
        "Plugin Host Path",
        juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName().toStdString());
    kx::sentry::set_tag ("Plugin Host", host);
    kx::sentry::set_tag ("Wrapper Type", wrapper_type);
    kx::sentry::set_extra ("JUCE Version", juce::SystemStats::getJUCEVersion().toStdString());

    kx::sentry::set_context ("os", kx::sentry::make_os_context (juce::SystemStats::getOperatingSystemName()));
    kx::sentry::set_context ("device", kx::sentry::make_device_context());
    // Without display access on this thread, the device context is rebuilt on the message thread;
    // with no message manager the first context stays.
    if (! kx::sentry::can_read_displays() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // Plug-ins are created on a host thread: the display is added from the message thread.
        juce::MessageManager::callAsync (
            []
            {
                // The queued call may run after the reporter is deleted, so it checks the
                // singleton first.
                if (getInstanceWithoutCreating() != nullptr)
                    kx::sentry::set_context ("device", kx::sentry::make_device_context());
            });
    }

    // The logon name is the default user until set_user is called again.
    set_user ({}, {}, {}, juce::SystemStats::getLogonName());

    kx::sentry::set_extra ("systemInfo", kx::sentry::make_system_info());
}

void Sentry::set_user (const juce::String& id,
                       const juce::String& email_address,
                       const juce::String& ip_address,
                       const juce::String& user_name)
{
    // getInstance creates the singleton if none exists; the stored email and name prefill the
    // feedback page.
    if (auto* instance = getInstance())
    {
        instance->email = email_address;
        instance->username = user_name;
    }

    kx::sentry::set_user (make_user (id, email_address, ip_address, user_name));
}

juce::String Sentry::take_message()
{
    auto* instance = getInstance();
    if (instance == nullptr)
        return {};

    juce::String text;
    // Swapping leaves the pending message empty, so a second call returns an empty string.
    std::swap (text, instance->message);
    return text;
}

//==============================================================================
std::unique_ptr<kx::crash::ExceptionHandler> Sentry::create_crash_handler (const juce::File& dump_folder)
{
    using kx::crash::ExceptionHandler;

    // Any address of this function's own code names the module that holds the reporter.
    crash_module_filter =
        kx::crash::ModuleFilter::for_module_containing (reinterpret_cast<const void*> (&Sentry::crash_filter));

    // With a debugger attached no handler is installed, so the debugger sees the fault itself.
    const auto handler_types = ExceptionHandler::is_debugger_present() ? ExceptionHandler::HandlerTypes::none
                                                                       : ExceptionHandler::HandlerTypes::all;

    return std::make_unique<ExceptionHandler> (dump_folder.getFullPathName().toStdString(),
                                               &Sentry::crash_filter,
                                               &Sentry::on_minidump,
                                               nullptr,
                                               handler_types);
}

bool Sentry::crash_filter (void*, const kx::crash::CrashContext& crash)
{
    // Runs inside the signal handler: nothing here allocates or locks.
    if (crash.context == nullptr)
        return true;

    // True lets the crash be reported; crashes that never touch this module are left to others.
    return crash_module_filter.stack_touches_module (*crash.context);
}

bool Sentry::on_minidump (const char* dump_folder, const char* minidump_id, void*, const kx::crash::CrashContext&, bool)
{
    // The dump is read from dump_folder/<minidump_id>.dmp.
    const auto dump =
        juce::File (juce::String::fromUTF8 (dump_folder)).getChildFile (juce::String::fromUTF8 (minidump_id) + ".dmp");

    juce::MemoryBlock data;
    // An unreadable dump is skipped without sending anything; true is returned either way.
    if (! dump.loadFileAsData (data))
        return true;

    auto event = kx::sentry::value_new_event();
    event["level"] = "fatal";
    send_crash_report (std::move (event), data);

    // The dump is deleted only after the upload attempt returns.
    dump.deleteFile();
    return true;
}

juce::String Sentry::make_transaction (const juce::String& pending_message)
{
    if (const auto current = std::current_exception())
    {
        try
        {
            // Rethrowing is the only way to learn the type of the active exception:
            // std::runtime_error("disk full") gives Unhandled Exception std::runtime_error: disk
            // full.
            std::rethrow_exception (current);
        }
        catch (const std::exception& e)
        {
            return juce::String ("Unhandled Exception {type}: {what}")
                .replace ("{type}", demangled_type_name (typeid (e)))
                .replace ("{what}", kx::model::external_text::to_juce_string (e.what()));
        }
        catch (...)
        {
            return "Unhandled Unknown Exception";
        }
    }

    return pending_message.isNotEmpty() ? pending_message : juce::String ("CRASH!");
}

void Sentry::send_crash_report (kx::sentry::Value event, const juce::MemoryBlock& minidump)
{
    auto* instance = getInstanceWithoutCreating();
    // Without a reporter instance there is no DSN or log, so nothing is sent.
    if (instance == nullptr)
        return;

    // The whole log's text goes into the event, in addition to the attached log file.
    kx::sentry::set_extra ("Log", instance->logger->getLogFile().loadFileAsString().toStdString());
    kx::sentry::set_transaction (make_transaction (take_message()).toStdString());
    kx::sentry::complete_event (event);

    // An unparsable DSN gives an empty address, and the upload below is skipped.
    const auto parsed = kx::sentry::Dsn::parse (instance->dsn);

    // The query string stays in the address: parsed into parameters it would become a form field.
    auto url =
        juce::URL::createWithoutParsing (parsed ? juce::String (parsed->minidump_endpoint()) : juce::String())
            .withDataToUpload ("upload_file_minidump", "upload_file_minidump", minidump, "application/octet-stream")
            .withParameter ("sentry", juce::String::fromUTF8 (kx::sentry::to_json (event).c_str()));

    for (const auto& attachment : kx::sentry::get_attachments())
    {
        juce::MemoryBlock data;
        const auto path = juce::String::fromUTF8 (attachment.path.c_str());
        // Unreadable attachments are skipped; each readable one becomes a file field named after
        // it.
        if (! juce::File (path).loadFileAsData (data))
            continue;

        write_crash_log_line ("Attaching: " + path);
        const auto name = juce::String::fromUTF8 (attachment.name.c_str());
        url = url.withDataToUpload (name, name, data, "application/octet-stream");
    }

    juce::String response;
    // With no DSN or a placeholder host nothing is uploaded and the response stays empty.
    if (parsed && ! parsed->is_placeholder_host())
    {
        const auto answer = kx::sentry::post_with_limits (
            url, { upload_connect_time_limit_ms, upload_time_limit_ms, upload_answer_limit_bytes });
        if (answer.failure.isNotEmpty())
            write_crash_log_line ("Crash upload cut off: " + answer.failure);
        if (answer.answer_cut_off)
            write_crash_log_line ("Crash upload answer cut off after " + juce::String (upload_answer_limit_bytes) +
                                  " bytes");
        // The body may be empty or only the start of the answer; the failure and cut-off are
        // logged above.
        response = answer.body;
    }

    // Escaped so whatever the service sent stays on one log line.
    write_crash_log_line ("event id:" + kx::sentry::escape_for_log (response));

    // The page is shown even without an upload, with an empty event id.
    show_feedback_page (instance->crash_directory,
                        juce::String::fromUTF8 (instance->dsn.c_str()),
                        instance->organization_slug,
                        instance->project_slug,
                        response,
                        instance->username,
                        instance->email);
}

void Sentry::write_crash_log_line (const juce::String& line)
{
    auto* instance = getInstanceWithoutCreating();
    // With no reporter or no crash handler the framework's logger is the only place left to write.
    if (instance == nullptr || instance->crash_handler == nullptr)
    {
        juce::Logger::writeToLog (line);
        return;
    }
    const auto text = (line + juce::newLine).toStdString();
    // The crash handler writes the raw bytes to the log file set in init.
    instance->crash_handler->write_log_text (text.data(), text.size());
}

void Sentry::show_feedback_page (const juce::File& crash_folder,
                                 const juce::String& dsn_text,
                                 const juce::String& organization_slug_text,
                                 const juce::String& project_slug_text,
                                 const juce::String& event_id,
                                 const juce::String& user_name,
                                 const juce::String& email_address)
{
    const auto page = kx::sentry::write_feedback_page (
        crash_folder, dsn_text, organization_slug_text, project_slug_text, event_id, user_name, email_address);
    // A default File means the page could not be written, so nothing is opened.
    if (page != juce::File())
        kx::sentry::open_feedback_page (page);
}

//==============================================================================
void Sentry::transport_callback (const kx::sentry::Envelope& envelope, void*)
{
    add_send_job (
        [envelope]
        {
            // Requests are posted in order and their results ignored.
            for (const auto& request : envelope.prepared_requests())
                post_request (request);
        });
}

void Sentry::add_send_job (std::function<void()> job)
{
    // getInstance may create the singleton; its pool has one thread, so jobs run one at a time in
    // the order added.
    if (auto* instance = getInstance())
        instance->thread_pool.addJob (
            [job = std::move (job)]
            {
                // Gives this framework-owned thread an alternate signal stack for the job's
                // duration, so a crash here still has a stack for the handler.
                const kx::crash::ScopedAltSignalStack alt_stack; // the pool's thread is the framework's
                job();
            });
}

bool Sentry::post_request (const kx::sentry::PreparedRequest& request)
{
    const auto method = juce::String (request.method);
    jassert (method == "POST" || method == "GET");

    // Any method other than POST sends its parameters in the address.
    const auto is_post = method == "POST";
    const auto url = juce::URL (juce::String::fromUTF8 (request.url.c_str()))
                         .withPOSTData (juce::MemoryBlock (request.body.data(), request.body.size()));

    juce::String headers;
    for (const auto& line : request.headers)
        headers << juce::String::fromUTF8 (line.c_str()) << "\r\n";

    const auto options = juce::URL::InputStreamOptions (is_post ? juce::URL::ParameterHandling::inPostData
                                                                : juce::URL::ParameterHandling::inAddress)
                             .withExtraHeaders (headers)
                             .withNumRedirectsToFollow (5)
                             .withHttpRequestCmd (method);

    // The start of the answer only, on one line whatever it holds.
    if (auto stream = url.createInputStream (options))
    {
        juce::MemoryBlock answer;
        // At most upload_answer_limit_bytes are read; the rest of a longer answer is left unread.
        stream->readIntoMemoryBlock (answer, upload_answer_limit_bytes);
        juce::Logger::writeToLog (kx::sentry::escape_for_log (kx::model::external_text::to_juce_string (
            { static_cast<const char*> (answer.getData()), answer.getSize() })));
    }

    // Always true, whether or not the request succeeded.
    return true;
}

# The crash reporter module's settings and its compiled-in feedback page.
# The DSN's host is a placeholder under ".invalid": a deployment sets its own service here, and
# ZORV_CRASH_DSN in the environment replaces the DSN at run time.

set(ZORV_CRASH_DSN "https://8c4e1f0a9b7d42e6a3f5c2b1d0e9f8a7@crash-reports.invalid/30"
    CACHE STRING "Crash-report DSN compiled into every deliverable")
set(ZORV_CRASH_ORGANIZATION_SLUG "kestrel-xenon-gmbh" CACHE STRING "Crash-report organisation slug")
set(ZORV_CRASH_PROJECT_SLUG "zorvplug" CACHE STRING "Crash-report project slug")

juce_add_binary_data(sentry_juce_resources
    HEADER_NAME SentryJuceResources.h
    NAMESPACE SentryJuceResources
    SOURCES "${PROJECT_SOURCE_DIR}/Resources/UserFeedBackDialog.html")

target_link_libraries(sentry_juce INTERFACE sentry_juce_resources)
target_compile_definitions(sentry_juce INTERFACE
    ZORV_CRASH_DSN="${ZORV_CRASH_DSN}"
    ZORV_CRASH_ORGANIZATION_SLUG="${ZORV_CRASH_ORGANIZATION_SLUG}"
    ZORV_CRASH_PROJECT_SLUG="${ZORV_CRASH_PROJECT_SLUG}")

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

# No GNU unique symbols anywhere in the deliverables: the loader binds such a symbol to one
# object across copies loaded with RTLD_LOCAL, so a host that loads two formats (or two copies)
# of the plug-in would share the crash handler's state between them and the second copy would
# never install its own. Added once every target exists, to each compiled target of the project.
function(zorv_targets_below directory out_var)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        zorv_targets_below("${subdirectory}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(zorv_forbid_gnu_unique_symbols)
    zorv_targets_below("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
        endif()
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zorv_forbid_gnu_unique_symbols)

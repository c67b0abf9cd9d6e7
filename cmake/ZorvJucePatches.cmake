# Mends of the framework's VST3 client wrapper (see cmake/patches/juce-7.0.5-vst3-wrapper.patch):
# one closed editor no longer detaches every other instance from a run loop the host shares,
# the wrapper no longer allocates on the audio thread in every block, and a state load no longer
# calls the host's restartComponent from inside the load (a host holding a lock around it hung).
#
# The installed framework stays untouched: configuring copies the files the patch needs into
# the build tree and patches the copy; only the VST3 deliverable compiles its wrapper from
# it. Every other target, and every other file of the framework, is the installed one.

find_program(ZORV_PATCH_PROGRAM patch)
if(NOT ZORV_PATCH_PROGRAM)
    message(FATAL_ERROR "patch is missing: run scripts/install-deps.sh")
endif()

set(_zorv_juce_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce-${JUCE_VERSION}-vst3-wrapper.patch")
if(NOT EXISTS "${_zorv_juce_patch}")
    message(FATAL_ERROR "No wrapper patch for JUCE ${JUCE_VERSION}: ${_zorv_juce_patch}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zorv_juce_patch}")

set(ZORV_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce_patched")

# Copied and patched again only when the patch or the framework changes, so a plain
# reconfigure does not rebuild the wrapper.
file(SHA256 "${_zorv_juce_patch}" _zorv_patch_hash)
set(_zorv_patch_stamp_text "${_zorv_patch_hash} ${JUCE_MODULES_DIR} ${JUCE_VERSION}")
set(_zorv_patch_stamp "${ZORV_PATCHED_JUCE_DIR}/patched.stamp")
set(_zorv_patch_stamp_found "")
if(EXISTS "${_zorv_patch_stamp}")
    file(READ "${_zorv_patch_stamp}" _zorv_patch_stamp_found)
endif()

if(NOT _zorv_patch_stamp_found STREQUAL _zorv_patch_stamp_text)
    file(REMOVE_RECURSE "${ZORV_PATCHED_JUCE_DIR}")
    file(COPY "${JUCE_MODULES_DIR}/juce_audio_plugin_client" DESTINATION "${ZORV_PATCHED_JUCE_DIR}")
    # This header includes nothing, so it can stand alone in front of the installed module.
    file(COPY "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h"
         DESTINATION "${ZORV_PATCHED_JUCE_DIR}/juce_audio_processors/format_types")
    execute_process(
        COMMAND "${ZORV_PATCH_PROGRAM}" -p1 --batch --forward --quiet -i "${_zorv_juce_patch}"
        WORKING_DIRECTORY "${ZORV_PATCHED_JUCE_DIR}"
        RESULT_VARIABLE _zorv_patch_result
        OUTPUT_VARIABLE _zorv_patch_output
        ERROR_VARIABLE _zorv_patch_output)
    if(NOT _zorv_patch_result EQUAL 0)
        message(FATAL_ERROR "Patching JUCE's VST3 wrapper failed:\n${_zorv_patch_output}")
    endif()
    file(WRITE "${_zorv_patch_stamp}" "${_zorv_patch_stamp_text}")
endif()

# The VST3 wrapper's sources from the copy ...
get_target_property(_zorv_vst3_wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _zorv_vst3_wrapper_sources REPLACE "^${JUCE_MODULES_DIR}/" "${ZORV_PATCHED_JUCE_DIR}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${_zorv_vst3_wrapper_sources})

# ... and its angle-bracket includes of the patched files found before the installed ones.
function(zorv_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${ZORV_PATCHED_JUCE_DIR}")
endfunction()

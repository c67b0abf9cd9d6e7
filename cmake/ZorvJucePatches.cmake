# Mends of the framework's VST3 client wrapper (see cmake/patches/juce-7.0.5-vst3-wrapper.patch):
# one closed editor no longer detaches every other instance from a run loop the host shares,
# the wrapper no longer allocates on the audio thread in every block, and a state load no longer
# calls the host's restartComponent from inside the load (a host holding a lock around it hung),
# nor from a thread not the host's; a damaged private-data trailer of a state is not read, and a
# host's parameter value that is not a number is not kept.
# And of its VST2 client wrapper (cmake/patches/juce-7.0.5-vst2-wrapper.patch): an editor the
# host closes under an alert is deleted at once, and its window before the plug-in's own
# message thread starts again; only the modal windows inside that editor end with it.
#
# The installed framework stays untouched: configuring copies the files the patches need into
# the build tree and patches the copy; only the VST3 and VST2 deliverables compile their
# wrappers from it. Every other target, and every other file of the framework, is the installed one.

find_program(ZORV_PATCH_PROGRAM patch)
if(NOT ZORV_PATCH_PROGRAM)
    message(FATAL_ERROR "patch is missing: run scripts/install-deps.sh")
endif()

set(_zorv_juce_patches
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-${JUCE_VERSION}-vst3-wrapper.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce-${JUCE_VERSION}-vst2-wrapper.patch")
set(_zorv_patch_hashes "")
foreach(_zorv_juce_patch IN LISTS _zorv_juce_patches)
    if(NOT EXISTS "${_zorv_juce_patch}")
        message(FATAL_ERROR "No wrapper patch for JUCE ${JUCE_VERSION}: ${_zorv_juce_patch}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zorv_juce_patch}")
    file(SHA256 "${_zorv_juce_patch}" _zorv_patch_hash)
    string(APPEND _zorv_patch_hashes "${_zorv_patch_hash} ")
endforeach()

set(ZORV_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce_patched")

# Copied and patched again only when the patch or the framework changes, so a plain
# reconfigure does not rebuild the wrapper.
set(_zorv_patch_stamp_text "${_zorv_patch_hashes}${JUCE_MODULES_DIR} ${JUCE_VERSION}")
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
    foreach(_zorv_juce_patch IN LISTS _zorv_juce_patches)
        execute_process(
            COMMAND "${ZORV_PATCH_PROGRAM}" -p1 --batch --forward --quiet -i "${_zorv_juce_patch}"
            WORKING_DIRECTORY "${ZORV_PATCHED_JUCE_DIR}"
            RESULT_VARIABLE _zorv_patch_result
            OUTPUT_VARIABLE _zorv_patch_output
            ERROR_VARIABLE _zorv_patch_output)
        if(NOT _zorv_patch_result EQUAL 0)
            message(FATAL_ERROR "Patching JUCE with ${_zorv_juce_patch} failed:\n${_zorv_patch_output}")
        endif()
    endforeach()
    file(WRITE "${_zorv_patch_stamp}" "${_zorv_patch_stamp_text}")
endif()

# The wrappers' sources from the copy ...
foreach(_zorv_wrapper juce_audio_plugin_client_VST3 juce_audio_plugin_client_VST)
    get_target_property(_zorv_wrapper_sources ${_zorv_wrapper} INTERFACE_SOURCES)
    list(TRANSFORM _zorv_wrapper_sources REPLACE "^${JUCE_MODULES_DIR}/" "${ZORV_PATCHED_JUCE_DIR}/")
    set_property(TARGET ${_zorv_wrapper} PROPERTY INTERFACE_SOURCES ${_zorv_wrapper_sources})
endforeach()

# ... and its angle-bracket includes of the patched files found before the installed ones.
function(zorv_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${ZORV_PATCHED_JUCE_DIR}")
endfunction()

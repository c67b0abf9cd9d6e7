# Compiler launcher, sanitizers and warnings shared by every target.

find_program(ZORV_CCACHE ccache)
if(ZORV_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ZORV_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZORV_CCACHE}")
endif()

if(ZORV_SANITIZER)
    if(NOT ZORV_SANITIZER MATCHES "^(address|thread|undefined)$")
        message(FATAL_ERROR "ZORV_SANITIZER must be address, thread or undefined")
    endif()
    set(_zorv_sanitize_flags -fsanitize=${ZORV_SANITIZER} -fno-omit-frame-pointer)
    if(ZORV_SANITIZER STREQUAL "undefined")
        list(APPEND _zorv_sanitize_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${_zorv_sanitize_flags})
    add_link_options(${_zorv_sanitize_flags})
endif()

# Applied to our own targets only: JUCE's and Thrift's sources keep their own warning level.
add_library(zorv_warnings INTERFACE)
target_compile_options(zorv_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# JUCE settings shared by the plug-in and every executable that compiles JUCE itself.
set(ZORV_JUCE_SETTINGS
    DONT_SET_USING_JUCE_NAMESPACE=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_LOG_ASSERTIONS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    FST_DONT_DEPRECATE_UNKNOWN=1)

# Generates C++ from Thrift IDL files at build time.
#   zorv_thrift_generate(OUT_VAR IDL <file> GENERATES <basenames...>)
# The generated sources are compiled apart from JUCE, whose headers clash with Thrift's.

find_program(ZORV_THRIFT_COMPILER thrift REQUIRED)

function(zorv_thrift_generate out_var)
    cmake_parse_arguments(ARG "" "IDL;OUTPUT_DIR" "GENERATES;DEPENDS" ${ARGN})
    set(outputs)
    foreach(base IN LISTS ARG_GENERATES)
        list(APPEND outputs "${ARG_OUTPUT_DIR}/${base}.cpp" "${ARG_OUTPUT_DIR}/${base}.h")
    endforeach()
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${ARG_OUTPUT_DIR}"
        COMMAND ${ZORV_THRIFT_COMPILER} -r --gen cpp:no_skeleton,moveable_types -out "${ARG_OUTPUT_DIR}" "${ARG_IDL}"
        DEPENDS "${ARG_IDL}" ${ARG_DEPENDS}
        COMMENT "Generating C++ from ${ARG_IDL}"
        VERBATIM)
    set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

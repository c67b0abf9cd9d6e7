# The look-and-feel's typefaces (SIL Open Font License 1.1), compiled into every deliverable.
# The TrueType files come from npm packages pinned by Resources/fonts/package-lock.json;
# scripts/install-deps.sh fetches them. Their licences are shipped beside each deliverable.

set(ZORV_FONT_PACKAGES "${PROJECT_SOURCE_DIR}/Resources/fonts/node_modules")
set(ZORV_FONT_FILES
    "${ZORV_FONT_PACKAGES}/source-sans-pro/TTF/SourceSansPro-Regular.ttf"
    "${ZORV_FONT_PACKAGES}/source-sans-pro/TTF/SourceSansPro-Bold.ttf"
    "${ZORV_FONT_PACKAGES}/source-code-pro/TTF/SourceCodePro-Regular.ttf")

foreach(font IN LISTS ZORV_FONT_FILES)
    if(NOT EXISTS "${font}")
        message(FATAL_ERROR "Missing ${font}: run scripts/install-deps.sh to fetch the fonts.")
    endif()
endforeach()

juce_add_binary_data(zorv_fonts
    HEADER_NAME ZorvFonts.h
    NAMESPACE ZorvFonts
    SOURCES ${ZORV_FONT_FILES})
set_target_properties(zorv_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(ZORV PRIVATE zorv_fonts)
target_include_directories(ZORV PUBLIC "$<TARGET_PROPERTY:zorv_fonts,INTERFACE_INCLUDE_DIRECTORIES>")

# The font licences go into each deliverable's folder (VST3, VST, Standalone).
set(ZORV_FONT_LICENCES
    "source-sans-pro/LICENSE.txt>SourceSansPro-LICENSE.txt"
    "source-code-pro/LICENSE.md>SourceCodePro-LICENSE.md")

foreach(format IN ITEMS VST3 VST Standalone)
    if(NOT TARGET ZORV_${format})
        continue()
    endif()
    set(copy_commands)
    foreach(pair IN LISTS ZORV_FONT_LICENCES)
        string(REPLACE ">" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        list(APPEND copy_commands COMMAND "${CMAKE_COMMAND}" -E copy_if_different
            "${ZORV_FONT_PACKAGES}/${from}" "$<TARGET_FILE_DIR:ZORV>/${format}/${to}")
    endforeach()
    add_custom_command(TARGET ZORV_${format} POST_BUILD ${copy_commands} VERBATIM)
endforeach()

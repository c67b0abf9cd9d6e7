# The editor's drawings (Resources/*.svg), compiled into every deliverable as binary data.
# New drawings only need to be dropped into Resources/.

file(GLOB ZORV_UI_DRAWINGS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Resources/*.svg")

if(ZORV_UI_DRAWINGS)
    juce_add_binary_data(zorv_ui_resources
        HEADER_NAME ZorvUiResources.h
        NAMESPACE ZorvUiResources
        SOURCES ${ZORV_UI_DRAWINGS})
    set_target_properties(zorv_ui_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(ZORV PRIVATE zorv_ui_resources)
    target_include_directories(ZORV PUBLIC
        "$<TARGET_PROPERTY:zorv_ui_resources,INTERFACE_INCLUDE_DIRECTORIES>")
endif()

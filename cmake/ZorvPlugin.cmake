# The plug-in: one shared-code target (ZORV) that the VST3, VST2 and Standalone
# deliverables, the tests and the benchmarks all link.

juce_set_vst2_sdk_path("${CMAKE_CURRENT_SOURCE_DIR}/cmake/vst2sdk")

juce_add_plugin(ZORV
    PRODUCT_NAME "ZORV"
    COMPANY_NAME "KESTREL.xenon"
    COMPANY_WEBSITE ""
    BUNDLE_ID "com.kestrel-xenon.ZorvPlug"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE KEXE
    PLUGIN_CODE KXZP
    AAX_IDENTIFIER "com.kestrel-xenon.ZorvPlug"
    FORMATS VST3 VST Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Spatial
    VST2_CATEGORY kPlugCategSpacializer
    NEEDS_CURL TRUE
    COPY_PLUGIN_AFTER_BUILD ${ZORV_COPY_PLUGIN_AFTER_BUILD}
    VST3_COPY_DIR "$ENV{HOME}/.vst3"
    VST_COPY_DIR "$ENV{HOME}/.vst")

juce_generate_juce_header(ZORV)

target_sources(ZORV PRIVATE
    Source/DSP/PluginProcessor.cpp
    Source/DSP/ChannelTable.cpp
    Source/DSP/SourceParameters.cpp
    Source/DSP/FiniteFloatParameter.cpp
    Source/DSP/FiniteSwitchParameter.cpp
    Source/DSP/SceneState.cpp
    Source/DSP/OwnSourceDrag.cpp
    Source/DSP/RendererLink.cpp
    Source/DSP/RendererCallBatch.cpp
    Source/DSP/SavedState.cpp
    Source/DSP/HostTrackProperties.cpp
    Source/Network/RendererAddressOverride.cpp
    Source/Network/LinkLog.cpp
    Source/Network/StatusEcho.cpp
    Source/Network/CappedListProtocol.cpp
    Source/Model/SourceStateSynchroniser.cpp
    Source/Model/ExternalText.cpp
    Source/Model/FiniteNumbers.cpp
    Source/UI/Scene/Scene_editor_handler.cpp
    Source/UI/Scene/SceneCamera.cpp
    Source/UI/Scene/SceneMarkerImages.cpp
    Source/UI/Scene/SceneEditor.cpp
    Source/Model/AppProperties.cpp
    Source/Model/SettingsFile.cpp
    Source/Model/SettingsFolder.cpp
    Source/Model/SettingsXml.cpp
    Source/Network/NetworkClientThread.cpp
    Source/UI/NetworkSettings.cpp
    Source/UI/CompactColourSelector.cpp
    Source/UI/PluginEditor.cpp
    Source/UI/WarningAlerts.cpp
    Source/UI/ParameterControlAttachment.cpp
    Source/UI/LookAndFeelShapes.cpp
    Source/UI/DocumentWindowButton.cpp
    Source/UI/QuilloLookAndFeel.cpp
    Source/UI/InfoComponent.cpp)

target_include_directories(ZORV PUBLIC
    "${CMAKE_CURRENT_SOURCE_DIR}/Source"
    "${JUCE_MODULES_DIR}"
    "$<TARGET_PROPERTY:ZORV,JUCE_GENERATED_SOURCES_DIRECTORY>")

# Configuration macros are PUBLIC so that tests and benchmarks compile JUCE's
# headers with exactly the settings the plug-in was built with.
target_compile_definitions(ZORV PUBLIC
    ${ZORV_JUCE_SETTINGS}
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    ZORV_AAX_IDENTIFIER="com.kestrel-xenon.ZorvPlug")

target_link_libraries(ZORV
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_plugin_client
        juce::juce_opengl
        sentry_juce
    PUBLIC
        zorv_model
        zorv_crash
        zorv_warnings
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The VST3 wrapper comes from the build tree's mended copy of the framework's files.
zorv_use_patched_juce(ZORV_VST3)

# Hosts look for <name>.so, not libZORV.so.
set_target_properties(ZORV_VST PROPERTIES PREFIX "")

# A build of the shared code and its unit tests alone (sanitizer runs) skips the deliverables.
if(NOT ZORV_BUILD_PLUGINS)
    set_target_properties(ZORV_VST3 ZORV_VST ZORV_Standalone PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# Links a test or benchmark executable against the shared code without compiling JUCE again.
function(zorv_link_shared_code target)
    target_link_libraries(${target} PRIVATE ZORV)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:ZORV,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

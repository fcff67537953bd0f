# The JUCE modules that do not depend on a plug-in's identity, compiled once into one static
# library that every product and every test links. Only the plug-in client (the VST3 wrapper)
# is compiled per product.
add_library(vesperine_juce STATIC)

target_link_libraries(vesperine_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_audio_basics
        juce::juce_audio_processors
        $<IF:$<PLATFORM_ID:Windows>,vesperine_windows_image_libs,juce::pkgconfig_JUCE_IMG_LINUX_DEPS>
    PUBLIC
        vesperine_flags
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)


# Re-export what the modules give their compiled sources (include paths, module availability
# and configuration macros), so that consumers see the same headers and configuration without
# compiling the module sources again.
target_compile_definitions(vesperine_juce INTERFACE
    $<TARGET_PROPERTY:vesperine_juce,COMPILE_DEFINITIONS>)
target_include_directories(vesperine_juce INTERFACE
    $<TARGET_PROPERTY:vesperine_juce,INCLUDE_DIRECTORIES>)

set_target_properties(vesperine_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

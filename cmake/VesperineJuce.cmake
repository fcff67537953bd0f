# The JUCE modules that do not depend on a plug-in's identity, compiled once into a static
# library that every product and every processor test links. Only the plug-in client (the VST3
# wrapper) is compiled per product.
#
# vesperine_add_juce_library(target [definitions...]) builds one such library; the definitions
# are JUCE configuration macros that every user of the library sees too.
function(vesperine_add_juce_library target)
    add_library(${target} STATIC)

    target_link_libraries(${target}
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

    target_compile_definitions(${target} PUBLIC ${ARGN})

    # Re-export what the modules give their compiled sources (include paths, module
    # availability and configuration macros), so that users see the same headers and
    # configuration without compiling the module sources again.
    target_compile_definitions(${target} INTERFACE
        $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)

    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# What the plug-in modules link: no plug-in hosting inside a plug-in.
vesperine_add_juce_library(vesperine_juce)

# The same modules with JUCE's VST3 hosting, for the test host only.
if(VESPERINE_BUILD_TESTS)
    vesperine_add_juce_library(vesperine_juce_host JUCE_PLUGINHOST_VST3=1)
endif()

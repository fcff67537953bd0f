# vesperine_add_product(name index code routine)
#
# Makes one product's VST3 module from the shared sources: the engine state, the product's own
# routine (engine/<routine>.cpp), the plug-in core and the editor, compiled with the product's
# index. The JUCE modules come precompiled from vesperine_juce; only the VST3 wrapper is
# compiled per product.
set(VESPERINE_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where the install step puts the VST3 bundles")
set(VESPERINE_MAKER_WEBSITE "https://quorvane.audio" CACHE INTERNAL "")
set(VESPERINE_MAKER_EMAIL "support@quorvane.audio" CACHE INTERNAL "")

set(VESPERINE_PRODUCTS "" CACHE INTERNAL "")

function(vesperine_add_product name index code routine)
    juce_add_plugin(${name}
        PRODUCT_NAME "${name}"
        PLUGIN_NAME "${name}"
        DESCRIPTION "${name}"
        COMPANY_NAME "Quorvane Audio"
        COMPANY_WEBSITE "${VESPERINE_MAKER_WEBSITE}"
        COMPANY_EMAIL "${VESPERINE_MAKER_EMAIL}"
        BUNDLE_ID "audio.quorvane.${name}"
        PLUGIN_MANUFACTURER_CODE Qvrn
        PLUGIN_CODE ${code}
        VERSION ${PROJECT_VERSION}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES Fx
        COPY_PLUGIN_AFTER_BUILD FALSE)

    set(src ${PROJECT_SOURCE_DIR})

    target_sources(${name} PRIVATE
        ${src}/engine/VesperineEngine.cpp
        ${src}/engine/${routine}.cpp
        ${src}/engine/EngineProcess.cpp
        ${src}/core/ProductInfo.cpp
        ${src}/core/VesperineProcessor.cpp)

    target_compile_definitions(${name} PUBLIC VESPERINE_PRODUCT_INDEX=${index})
    target_link_libraries(${name} PUBLIC vesperine_juce)

    # The factory's SDK version text names the SDK version the modules are specified for.
    target_compile_definitions(${name}_VST3 PRIVATE "kVstVersionString=\"VST 3.7.12\"")

    # The bundle folder (name.vst3) that the host loads; tests find it through this property.
    get_target_property(bundle ${name}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    set_target_properties(${name} PROPERTIES VESPERINE_BUNDLE "${bundle}")
    install(DIRECTORY "${bundle}" DESTINATION "${VESPERINE_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)

    if(COMMAND vesperine_windows_product)
        vesperine_windows_product(${name} ${index} ${code})
    endif()

    set(VESPERINE_PRODUCTS ${VESPERINE_PRODUCTS} ${name} CACHE INTERNAL "")
endfunction()

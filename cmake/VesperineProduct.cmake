# vesperine_add_product(name index code routine)
#
# Makes one product's VST3 module from the shared sources: the engine state, the product's own
# routine (engine/<routine>.cpp), the plug-in core and the editor, compiled with the product's
# index. The JUCE modules come precompiled from vesperine_juce; only the VST3 wrapper is
# compiled per product.
# The Windows build installs into a folder of its build tree (VESPERINE_VST3_INSTALL_DIR, set in
# cmake/VesperineWindows.cmake). The Linux build's folder is chosen when the install runs, for
# the user who runs it: the environment's VESPERINE_VST3_INSTALL_DIR if set, else ~/.vst3. A
# folder cached by an older configure (the home of whoever configured) is dropped.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    unset(VESPERINE_VST3_INSTALL_DIR CACHE)
endif()
set(VESPERINE_MAKER_WEBSITE "https://quorvane.audio" CACHE INTERNAL "")
set(VESPERINE_MAKER_EMAIL "support@quorvane.audio" CACHE INTERNAL "")

set(VESPERINE_PRODUCTS "" CACHE INTERNAL "")

# The engine's own vector maths, compiled into every module and engine library.
set(VESPERINE_ENGINE_MATHS_SOURCES
    ${PROJECT_SOURCE_DIR}/engine/EngineMaths.cpp
    ${PROJECT_SOURCE_DIR}/engine/EngineMathsAvx2.cpp)

# The dynamic symbols of a module on ELF platforms: the VST3 entry points and nothing else.
set(VESPERINE_MODULE_EXPORTS_MAP "${CMAKE_BINARY_DIR}/vesperine_module_exports.map")
file(CONFIGURE OUTPUT "${VESPERINE_MODULE_EXPORTS_MAP}" CONTENT [[
{
  global:
    GetPluginFactory;
    ModuleEntry;
    ModuleExit;
    InitDll;
    ExitDll;
  local:
    *;
};
]])

# vesperine_add_product_sources(target product): compiles a product's engine, processor and
# editor sources (its index and routine taken from the product's target) into another target,
# with the product's faceplate image built in.
function(vesperine_add_product_sources target product)
    set(src ${PROJECT_SOURCE_DIR})
    get_target_property(index ${product} VESPERINE_INDEX)
    get_target_property(routine ${product} VESPERINE_ROUTINE)

    target_sources(${target} PRIVATE
        ${src}/engine/VesperineEngine.cpp
        ${VESPERINE_ENGINE_MATHS_SOURCES}
        ${src}/engine/${routine}.cpp
        ${src}/engine/EngineProcess.cpp
        ${src}/core/ProductInfo.cpp
        ${src}/core/VesperineProcessor.cpp
        ${src}/core/StateReader.cpp
        ${src}/vst3/ComponentStateCheck.cpp
        ${src}/editor/EditorTables.cpp
        ${src}/editor/EditorLayout.cpp
        ${src}/editor/VesperineEditor.cpp
        ${src}/editor/FaceplateDrawing.cpp
        ${src}/editor/PresetMenu.cpp
        ${src}/editor/UserPresets.cpp
        ${src}/editor/Randomiser.cpp)

    # The faceplate PNG as the one resource of the product's binary data (FaceplateData.h).
    if(NOT TARGET ${product}_faceplate)
        juce_add_binary_data(${product}_faceplate
            NAMESPACE FaceplateData
            HEADER_NAME FaceplateData.h
            SOURCES ${src}/resources/${product}.png)
        set_target_properties(${product}_faceplate PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
    endif()

    target_link_libraries(${target} PRIVATE ${product}_faceplate vesperine_expat)
    target_compile_definitions(${target} PUBLIC VESPERINE_PRODUCT_INDEX=${index})
endfunction()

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

    set_target_properties(${name} PROPERTIES VESPERINE_INDEX ${index} VESPERINE_ROUTINE ${routine})
    vesperine_add_product_sources(${name} ${name})
    target_link_libraries(${name} PUBLIC vesperine_juce)

    # The SDK version text that the factory reports for both classes.
    target_compile_definitions(${name}_VST3 PRIVATE "kVstVersionString=\"VST 3.7.12\"")

    # The module's own VST3 layer (vst3/: the factory function, which guards every component and
    # controller the client's factory creates, and outside Windows InitDll and ExitDll), compiled into the
    # module itself so the linker keeps them. It uses the SDK definitions that the plug-in
    # client already compiles.
    set(layer ${src}/vst3/ModuleExports.cpp ${src}/vst3/GuardedComponent.cpp ${src}/vst3/GuardedController.cpp)
    target_sources(${name}_VST3 PRIVATE ${layer})
    set_source_files_properties(${layer} TARGET_DIRECTORY ${name}_VST3
        PROPERTIES COMPILE_OPTIONS -Wno-zero-as-null-pointer-constant)

    # The plug-in client's factory function is built under an internal name that
    # vst3/ModuleExports.cpp wraps.
    if(WIN32)
        # The module definition file names the exports; the client's own export attributes go,
        # so that its renamed factory function is not exported beside them.
        set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
            TARGET_DIRECTORY ${name}_VST3
            PROPERTIES COMPILE_DEFINITIONS "GetPluginFactory=vesperineSharedPluginFactory;dllexport=")
        target_sources(${name}_VST3 PRIVATE ${src}/windows/module.def)
    else()
        # A new factory per call, and the module exports nothing but its entry points.
        set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
            TARGET_DIRECTORY ${name}_VST3
            PROPERTIES COMPILE_DEFINITIONS "GetPluginFactory=vesperineSharedPluginFactory")
        target_compile_definitions(${name}_VST3 PRIVATE VESPERINE_FACTORY_PER_CALL=1)

        if(NOT APPLE)
            target_link_options(${name}_VST3 PRIVATE
                "-Wl,--version-script=${VESPERINE_MODULE_EXPORTS_MAP}")
            set_property(TARGET ${name}_VST3 APPEND PROPERTY LINK_DEPENDS "${VESPERINE_MODULE_EXPORTS_MAP}")
        endif()
    endif()

    # The bundle folder (name.vst3) that the host loads; tests find it through this property.
    get_target_property(bundle ${name}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    set_target_properties(${name} PROPERTIES VESPERINE_BUNDLE "${bundle}")
    if(VESPERINE_VST3_INSTALL_DIR)
        install(DIRECTORY "${bundle}" DESTINATION "${VESPERINE_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
    else()
        install(CODE "
            if(NOT \"\$ENV{VESPERINE_VST3_INSTALL_DIR}\" STREQUAL \"\")
                set(vesperine_vst3_dir \"\$ENV{VESPERINE_VST3_INSTALL_DIR}\")
            else()
                set(vesperine_vst3_dir \"\$ENV{HOME}/.vst3\")
            endif()
            file(INSTALL \"${bundle}\" DESTINATION \"\${vesperine_vst3_dir}\" USE_SOURCE_PERMISSIONS)")
    endif()

    if(COMMAND vesperine_windows_product)
        vesperine_windows_product(${name} ${index} ${code})
    endif()

    set(VESPERINE_PRODUCTS ${VESPERINE_PRODUCTS} ${name} CACHE INTERNAL "")
endfunction()

# The 64-bit Windows build (MinGW-w64, configured with cmake/toolchains/mingw-w64-x86_64.cmake).
#
# Included from the top-level CMakeLists.txt before the JUCE library when the target system is
# Windows. It builds the image libraries JUCE needs as static MinGW libraries (Debian packages
# none), links every module statically so that it imports nothing but Windows system DLLs, and
# gives each module its version resource and manifest.

set(VESPERINE_WINDOWS_DEPS_PREFIX "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Prefix holding the static MinGW builds of libpng, libjpeg-turbo and expat")
set(VESPERINE_VST3_INSTALL_DIR "${CMAKE_BINARY_DIR}/dist" CACHE PATH
    "Where the install step puts the Windows VST3 bundles")

# The dependency step: fetches Debian's sources of libpng and libjpeg-turbo and builds them with
# this toolchain. The script does nothing when the prefix already holds the same build.
execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-deps.sh" libs "${VESPERINE_WINDOWS_DEPS_PREFIX}"
    RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "Building the Windows image libraries failed (scripts/windows-deps.sh)")
endif()

foreach(lib png16 jpeg expat)
    if(NOT EXISTS "${VESPERINE_WINDOWS_DEPS_PREFIX}/lib/lib${lib}.a")
        message(FATAL_ERROR "lib${lib}.a is missing from ${VESPERINE_WINDOWS_DEPS_PREFIX}/lib")
    endif()
endforeach()

# JUCE's image loaders and zip code on the static image libraries. zlib comes last because
# libpng needs it; our jpeglib.h shim comes before the library's header.
add_library(vesperine_windows_image_libs INTERFACE)
target_include_directories(vesperine_windows_image_libs INTERFACE
    "${PROJECT_SOURCE_DIR}/windows/include"
    "${VESPERINE_WINDOWS_DEPS_PREFIX}/include")
target_link_libraries(vesperine_windows_image_libs INTERFACE
    "${VESPERINE_WINDOWS_DEPS_PREFIX}/lib/libpng16.a"
    "${VESPERINE_WINDOWS_DEPS_PREFIX}/lib/libjpeg.a"
    z)

# The XML parser of the state texts from outside (core/StateReader.cpp), static like the rest.
add_library(vesperine_expat INTERFACE)
target_include_directories(vesperine_expat INTERFACE "${VESPERINE_WINDOWS_DEPS_PREFIX}/include")
target_compile_definitions(vesperine_expat INTERFACE XML_STATIC)
target_link_libraries(vesperine_expat INTERFACE "${VESPERINE_WINDOWS_DEPS_PREFIX}/lib/libexpat.a")

# Static C and C++ runtimes, threads and image libraries: the modules and the test programs
# need no DLL beside them. Release builds are stripped of their symbol tables.
target_link_options(vesperine_flags INTERFACE -static $<$<CONFIG:Release>:-s>)
# Big translation units (the VST3 wrapper, JUCE's modules) exceed COFF's default section count.
target_compile_options(vesperine_flags INTERFACE -Wa,-mbig-obj)

# Windows test programs run under Wine, headless, in a Wine prefix of this build tree; ctest and
# test discovery start them through this.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "bash;${PROJECT_SOURCE_DIR}/scripts/windows-run.sh;${CMAKE_BINARY_DIR}/wine")

# vesperine_windows_product(name index code)
#
# Called by vesperine_add_product for each product: the module's version resource and manifest,
# from windows/module.rc.in.
function(vesperine_windows_product name index code)
    set(VESPERINE_RC_NAME "${name}")
    set(VESPERINE_RC_COMPANY "Quorvane Audio")
    set(VESPERINE_RC_VERSION "${PROJECT_VERSION}")
    set(VESPERINE_RC_FILEVERSION
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(VESPERINE_RC_MANIFEST "${PROJECT_SOURCE_DIR}/windows/module.manifest")

    set(rc "${CMAKE_BINARY_DIR}/windows/${name}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/windows/module.rc.in" "${rc}" @ONLY)
    target_sources(${name}_VST3 PRIVATE "${rc}")
    set_source_files_properties("${rc}" PROPERTIES
        OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/windows/module.manifest")

    # The DLL inside the bundle: what a Windows host (and JUCE's VST3 hosting) loads.
    set_target_properties(${name} PROPERTIES
        VESPERINE_WINDOWS_MODULE "$<TARGET_FILE:${name}_VST3>"
        VESPERINE_CODE "${code}")
endfunction()

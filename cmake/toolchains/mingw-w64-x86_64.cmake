# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (the POSIX thread model,
# which gives std::thread and std::mutex to JUCE). Tests built with it run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESPERINE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VESPERINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESPERINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VESPERINE_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${VESPERINE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${VESPERINE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the prefixes named in
# CMAKE_PREFIX_PATH (the statically built image libraries); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VESPERINE_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is architecture-independent and lives on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian installs JUCE's package under the build machine's multiarch folder, which a search for
# Windows libraries does not look in.
if(NOT JUCE_DIR)
    file(GLOB _vesperine_juce_dirs /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-*)
    if(_vesperine_juce_dirs)
        list(GET _vesperine_juce_dirs 0 _vesperine_juce_dir)
        set(JUCE_DIR "${_vesperine_juce_dir}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

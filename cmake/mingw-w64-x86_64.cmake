# Cross build for 64-bit Windows with Debian's MinGW-w64, run under Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LIDWARD_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: the default win32 model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${LIDWARD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LIDWARD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LIDWARD_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LIDWARD_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LIDWARD_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot only; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LIDWARD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# nlohmann/json is header-only, so the host's headers serve the target as well; but its package
# puts /usr/include on the include path, where the host's C library would shadow MinGW's. Offer
# the one folder alone, through a package description of our own.
if(EXISTS /usr/include/nlohmann/json.hpp AND NOT nlohmann_json_DIR)
  set(_lidward_nl ${CMAKE_BINARY_DIR}/cross-packages/nlohmann_json)
  if(NOT EXISTS ${_lidward_nl}/include/nlohmann)
    file(MAKE_DIRECTORY ${_lidward_nl}/include)
    file(CREATE_LINK /usr/include/nlohmann ${_lidward_nl}/include/nlohmann SYMBOLIC)
  endif()
  file(WRITE ${_lidward_nl}/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_lidward_nl}/include)
endif()
")
  file(WRITE ${_lidward_nl}/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
  set(nlohmann_json_DIR ${_lidward_nl} CACHE PATH "")
endif()

# Self-contained executables: no libstdc++/libgcc/winpthread DLLs to ship next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode Win32 API by default.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")

# Test programs (gtest discovery, ctest) run through Wine with a prefix kept in the build tree.
find_program(LIDWARD_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(LIDWARD_WINE)
  if(NOT LIDWARD_WINEPREFIX)
    set(LIDWARD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for the tests")
  endif()
  get_filename_component(_lidward_wine_test ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${LIDWARD_WINEPREFIX} ${_lidward_wine_test} ${LIDWARD_WINE})
endif()

# Windows: Win32 adapters and the driver, cross-built with MinGW-w64.
file(GLOB LIDWARD_WINDOWS_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
list(FILTER LIDWARD_WINDOWS_SOURCES EXCLUDE REGEX ".*/(profile|native_file)\\.cpp$")
add_library(lidward_platform_windows STATIC ${LIDWARD_WINDOWS_SOURCES})
target_link_libraries(lidward_platform_windows PUBLIC lidward_core
  gdi32 crypt32 wtsapi32 user32 shell32 advapi32 ole32)
lidward_warnings(lidward_platform_windows)

# The Win32 shell: main window, tray, marshalling (the web view waits for the WebView2 SDK).
file(GLOB LIDWARD_WIN32_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/win32/*.cpp)
add_library(lidward_shell_win32 STATIC ${LIDWARD_WIN32_SHELL_SOURCES})
target_link_libraries(lidward_shell_win32 PUBLIC lidward_core user32 shell32 gdi32)
lidward_warnings(lidward_shell_win32)

# The headless driver from the same sources as on Linux, with the Windows adapters. Sources meant
# for one OS only are named *_linux.cpp / *_windows.cpp.
file(GLOB LIDWARD_DRIVER_SOURCES CONFIGURE_DEPENDS src/driver/*.cpp)
list(FILTER LIDWARD_DRIVER_SOURCES EXCLUDE REGEX ".*_linux\\.cpp$")
# Off by default until the driver's sources build for Windows (they still reach POSIX and the
# Linux adapters directly); `cmake --build build-win --target lidward-headless` shows where.
option(LIDWARD_WIN_HEADLESS "Build lidward-headless.exe with the default target" ON)
if(LIDWARD_WIN_HEADLESS)
  add_executable(lidward-headless ${LIDWARD_DRIVER_SOURCES})
else()
  add_executable(lidward-headless EXCLUDE_FROM_ALL ${LIDWARD_DRIVER_SOURCES})
endif()
target_link_libraries(lidward-headless PRIVATE lidward_shell_headless lidward_platform_fake
  lidward_platform_windows)
lidward_warnings(lidward-headless)

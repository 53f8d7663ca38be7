# Windows: Win32 adapters and the driver, cross-built with MinGW-w64.
add_library(lidward_platform_windows STATIC
  src/platform/windows/win_input.cpp src/platform/windows/win_opener.cpp
  src/platform/windows/win_process.cpp src/platform/windows/win_screen.cpp
  src/platform/windows/win_secrets.cpp src/platform/windows/win_text.cpp
  src/platform/windows/win_workstation.cpp)
target_link_libraries(lidward_platform_windows PUBLIC lidward_core
  gdi32 crypt32 wtsapi32 user32 shell32 advapi32 ole32)
lidward_warnings(lidward_platform_windows)

# The Win32 shell: main window, tray, marshalling.
add_library(lidward_shell_win32 STATIC src/shell/win32/win32_backend.cpp)
target_link_libraries(lidward_shell_win32 PUBLIC lidward_core user32 shell32 gdi32)
lidward_warnings(lidward_shell_win32)

# The headless driver from the same sources as on Linux, with the Windows adapters.
add_executable(lidward-headless ${LIDWARD_DRIVER_SOURCES} src/driver/desktop_windows.cpp)
target_link_libraries(lidward-headless PRIVATE lidward_shell_headless lidward_platform_fake
  lidward_platform_windows)
lidward_warnings(lidward-headless)

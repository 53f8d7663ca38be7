# Windows: Win32 adapters and the driver, cross-built with MinGW-w64.
file(GLOB LIDWARD_WINDOWS_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
list(FILTER LIDWARD_WINDOWS_SOURCES EXCLUDE REGEX ".*/profile\\.cpp$")
add_library(lidward_platform_windows STATIC ${LIDWARD_WINDOWS_SOURCES})
target_link_libraries(lidward_platform_windows PUBLIC lidward_core
  gdi32 crypt32 wtsapi32 user32 shell32 advapi32)
lidward_warnings(lidward_platform_windows)

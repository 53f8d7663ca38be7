# Windows: Win32 adapters and the driver, cross-built with MinGW-w64.
add_library(lidward_platform_windows STATIC
  src/platform/windows/win_autostart.cpp
  src/platform/windows/win_input.cpp src/platform/windows/win_opener.cpp
  src/platform/windows/win_process.cpp src/platform/windows/win_screen.cpp
  src/platform/windows/win_secrets.cpp src/platform/windows/win_text.cpp
  src/platform/windows/win_workstation.cpp src/platform/windows/win_watchdog.cpp
  src/platform/windows/win_power.cpp)
target_link_libraries(lidward_platform_windows PUBLIC lidward_core
  gdi32 crypt32 wtsapi32 user32 shell32 advapi32 ole32 powrprof)
lidward_warnings(lidward_platform_windows)

# The Win32 shell: main window, tray, marshalling, the page in WebView2 (hand-declared host).
add_library(lidward_shell_win32 STATIC src/shell/win32/win32_backend.cpp
  src/shell/win32/keyboard_hold.cpp src/shell/win32/low_level_hook.cpp
  src/shell/win32/pointer_hold.cpp
  src/shell/win32/webview2_host.cpp src/shell/win32/webview2_loader.cpp)
target_link_libraries(lidward_shell_win32 PUBLIC lidward_core lidward_platform_windows
  user32 shell32 gdi32 ole32 shlwapi advapi32)
lidward_warnings(lidward_shell_win32)

# The headless driver from the same sources as on Linux, with the Windows adapters.
add_executable(lidward-headless ${LIDWARD_DRIVER_SOURCES} src/driver/desktop_windows.cpp)
target_link_libraries(lidward-headless PRIVATE lidward_shell_headless lidward_platform_fake
  lidward_platform_windows)
lidward_warnings(lidward-headless)

# The program: wWinMain, GUI subsystem, with its icon, manifest and version resource.
enable_language(RC)
find_program(LIDWARD_CONVERT convert REQUIRED)  # ImageMagick (scripts/install-deps)
# The application's icon, and the tray's for the armed and the alarm states (lidward.rc).
set(LIDWARD_ICOS)
foreach(icon lidward lidward-armed lidward-alarm)
  set(ico ${CMAKE_BINARY_DIR}/generated/${icon}.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${LIDWARD_CONVERT} ${CMAKE_SOURCE_DIR}/icons/${icon}.png
            -define icon:auto-resize=256,48,32,16 ${ico}
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/${icon}.png
    COMMENT "Making ${icon}.ico from icons/${icon}.png")
  list(APPEND LIDWARD_ICOS ${ico})
endforeach()
set(LIDWARD_ICO_DIR ${CMAKE_BINARY_DIR}/generated)
set(LIDWARD_MANIFEST ${CMAKE_BINARY_DIR}/generated/lidward.manifest)
configure_file(data/windows/lidward.manifest.in ${LIDWARD_MANIFEST} @ONLY)
configure_file(data/windows/lidward.rc.in ${CMAKE_BINARY_DIR}/generated/lidward.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/lidward.rc PROPERTIES
  OBJECT_DEPENDS "${LIDWARD_ICOS};${LIDWARD_MANIFEST}")
add_executable(lidward WIN32 src/programs/lidward_windows.cpp
  ${CMAKE_BINARY_DIR}/generated/lidward.rc)
# Our warnings for the C++ only: windres takes none of them.
target_compile_options(lidward PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-municode;${LIDWARD_WARNINGS}>")
target_link_options(lidward PRIVATE -municode)
target_link_libraries(lidward PRIVATE lidward_shell_win32 lidward_platform_windows)

# What the zip and the installer carry: both programs, the reference e-mail script, the README
# with its first-run check list (and the version), the licence texts. One folder, staged again
# whenever one of them changes.
set(LIDWARD_WINDOWS_PACKAGE lidward-${PROJECT_VERSION}-windows-x64)
set(LIDWARD_WINDOWS_STAGE ${CMAKE_BINARY_DIR}/package/${LIDWARD_WINDOWS_PACKAGE})
set(LIDWARD_WINDOWS_README ${CMAKE_BINARY_DIR}/generated/README.txt)
configure_file(data/windows/README.txt ${LIDWARD_WINDOWS_README} @ONLY)
set(LIDWARD_WINDOWS_LICENCES ${CMAKE_BINARY_DIR}/generated/LICENSES.txt)
add_custom_command(OUTPUT ${LIDWARD_WINDOWS_LICENCES}
  COMMAND ${CMAKE_COMMAND} -DOUT=${LIDWARD_WINDOWS_LICENCES} -DOWN=${CMAKE_SOURCE_DIR}/data/copyright
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/windows_licences.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/data/copyright ${CMAKE_SOURCE_DIR}/cmake/windows_licences.cmake
  COMMENT "Gathering the licence texts of the Windows package")
set(LIDWARD_WINDOWS_FILES $<TARGET_FILE:lidward> $<TARGET_FILE:lidward-headless>
  ${CMAKE_SOURCE_DIR}/scripts/send_email.py ${LIDWARD_WINDOWS_README} ${LIDWARD_WINDOWS_LICENCES})
set(LIDWARD_WINDOWS_STAMP ${CMAKE_BINARY_DIR}/package/${LIDWARD_WINDOWS_PACKAGE}.staged)
add_custom_command(OUTPUT ${LIDWARD_WINDOWS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LIDWARD_WINDOWS_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LIDWARD_WINDOWS_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy ${LIDWARD_WINDOWS_FILES} ${LIDWARD_WINDOWS_STAGE}
  COMMAND ${CMAKE_COMMAND} -E touch ${LIDWARD_WINDOWS_STAMP}
  DEPENDS lidward lidward-headless ${CMAKE_SOURCE_DIR}/scripts/send_email.py
          ${LIDWARD_WINDOWS_README} ${LIDWARD_WINDOWS_LICENCES}
  COMMENT "Staging the Windows package"
  VERBATIM)

# The installer (NSIS, data/windows/installer.nsi), beside the zip; the tests install it.
find_program(LIDWARD_MAKENSIS makensis REQUIRED)  # Debian's nsis (scripts/install-deps)
set(LIDWARD_WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/${LIDWARD_WINDOWS_PACKAGE}-setup.exe)
add_custom_command(OUTPUT ${LIDWARD_WINDOWS_INSTALLER}
  COMMAND ${LIDWARD_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${LIDWARD_WINDOWS_STAGE} -DOUTFILE=${LIDWARD_WINDOWS_INSTALLER}
          -DICON=${CMAKE_BINARY_DIR}/generated/lidward.ico
          ${CMAKE_SOURCE_DIR}/data/windows/installer.nsi
  DEPENDS ${LIDWARD_WINDOWS_STAMP} ${CMAKE_SOURCE_DIR}/data/windows/installer.nsi
          ${CMAKE_BINARY_DIR}/generated/lidward.ico
  COMMENT "Building the installer ${LIDWARD_WINDOWS_PACKAGE}-setup.exe"
  VERBATIM)
add_custom_target(windows-installer ALL DEPENDS ${LIDWARD_WINDOWS_INSTALLER})

# make package-windows: the zip of the staged folder, and the installer.
set(LIDWARD_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${LIDWARD_WINDOWS_PACKAGE}.zip)
add_custom_command(OUTPUT ${LIDWARD_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${LIDWARD_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package ${CMAKE_COMMAND} -E tar cf
          ${LIDWARD_WINDOWS_ZIP} --format=zip ${LIDWARD_WINDOWS_PACKAGE}
  DEPENDS ${LIDWARD_WINDOWS_STAMP}
  COMMENT "Zipping ${LIDWARD_WINDOWS_PACKAGE}.zip"
  VERBATIM)
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -E echo "package-windows: ${LIDWARD_WINDOWS_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E echo "package-windows: ${LIDWARD_WINDOWS_INSTALLER}"
  DEPENDS ${LIDWARD_WINDOWS_ZIP} ${LIDWARD_WINDOWS_INSTALLER}
  VERBATIM)

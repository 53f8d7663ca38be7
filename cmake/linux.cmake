# Linux: X11 + POSIX adapters, the GTK + WebKitGTK shell, the two programs.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 x11-xcb xext xi xrandr xcb xcb-shm)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
# Wayland: the compositor's activity signal (two protocols: ext-idle-notify-v1 from
# wayland-protocols, and the older KDE one, two small interfaces declared in our tree rather than
# a package of KDE's), the desktop portal and logind over GIO, the portal's screenshot read with
# gdk-pixbuf.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client gio-2.0 gdk-pixbuf-2.0 xkbcommon)
pkg_get_variable(LIDWARD_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_program(LIDWARD_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(LIDWARD_WAYLAND_GEN ${CMAKE_BINARY_DIR}/wayland)
file(MAKE_DIRECTORY ${LIDWARD_WAYLAND_GEN})
set(LIDWARD_WAYLAND_CODE)
# At configure time, so that the generated headers are there for clang-tidy too.
foreach(pair "ext-idle-notify-v1=${LIDWARD_WAYLAND_PROTOCOLS}/staging/ext-idle-notify/ext-idle-notify-v1.xml"
             "kde-idle=${CMAKE_SOURCE_DIR}/src/platform/linux/kde-idle.xml")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 xml)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${xml})
  foreach(kind client-header private-code)
    set(out ${LIDWARD_WAYLAND_GEN}/${name}-client-protocol.h)
    if(kind STREQUAL private-code)
      set(out ${LIDWARD_WAYLAND_GEN}/${name}-protocol.c)
    endif()
    execute_process(COMMAND ${LIDWARD_WAYLAND_SCANNER} ${kind} ${xml} ${out}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "wayland-scanner ${kind} ${xml} failed")
    endif()
    list(APPEND LIDWARD_WAYLAND_CODE ${out})
  endforeach()
endforeach()

add_library(lidward_platform_linux STATIC
  src/platform/linux/input_x11.cpp src/platform/linux/opener_xdg.cpp
  src/platform/linux/process_runner_posix.cpp src/platform/linux/screen_x11.cpp
  src/platform/linux/secret_store_linux.cpp src/platform/linux/workstation_linux.cpp
  src/platform/linux/x11_display_loss.cpp
  src/platform/linux/instance_lock.cpp src/platform/linux/watchdog_linux.cpp
  src/platform/linux/power_logind.cpp
  src/platform/linux/input_wayland.cpp src/platform/linux/wayland_sensors.cpp
  src/platform/linux/wayland_keys.cpp src/platform/linux/screen_portal.cpp)
# The generated protocol code, outside our warnings.
add_library(lidward_wayland_protocols STATIC ${LIDWARD_WAYLAND_CODE})
target_include_directories(lidward_wayland_protocols SYSTEM PUBLIC ${LIDWARD_WAYLAND_GEN})
target_link_libraries(lidward_wayland_protocols PUBLIC PkgConfig::WAYLAND)
target_link_libraries(lidward_platform_linux PUBLIC lidward_core
  PkgConfig::X11 PkgConfig::SODIUM PkgConfig::LIBSECRET PkgConfig::CANBERRA PkgConfig::WAYLAND
  lidward_wayland_protocols)
lidward_warnings(lidward_platform_linux)

# The headless driver: the real core on the headless shell, driven line by line on stdin.
add_executable(lidward-headless ${LIDWARD_DRIVER_SOURCES} src/driver/desktop_linux.cpp)
target_link_libraries(lidward-headless PRIVATE lidward_shell_headless lidward_platform_fake
  lidward_platform_linux)
lidward_warnings(lidward-headless)

if(LIDWARD_GTK)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  # Two programs: lidward, the guard and its tray, without WebKit, and lidward-page, the window
  # and its web view while shown. GTK headers trip -Wpedantic/-Wconversion; keep our warnings
  # but not for theirs.
  # What both sides of the page channel share; GTK without WebKit.
  add_library(lidward_shell_gtk_parts STATIC src/shell/gtk/page_channel.cpp
    src/shell/gtk/keyboard_grab.cpp src/shell/gtk/page_environment.cpp)
  target_link_libraries(lidward_shell_gtk_parts PUBLIC lidward_core PkgConfig::GTK)
  target_include_directories(lidward_shell_gtk_parts SYSTEM PRIVATE ${GTK_INCLUDE_DIRS})
  lidward_warnings(lidward_shell_gtk_parts)
  add_library(lidward_shell_gtk STATIC src/shell/gtk/resident_backend.cpp src/shell/gtk/tray.cpp
    src/shell/gtk/armed_surface.cpp)
  target_link_libraries(lidward_shell_gtk PUBLIC lidward_core lidward_platform_linux
    lidward_shell_gtk_parts PkgConfig::GTK PkgConfig::APPINDICATOR)
  target_include_directories(lidward_shell_gtk SYSTEM PRIVATE ${GTK_INCLUDE_DIRS}
    ${APPINDICATOR_INCLUDE_DIRS})
  lidward_warnings(lidward_shell_gtk)
  # The empty theme the page process starts with, as a resource in the program.
  find_program(LIDWARD_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(LIDWARD_PAGE_THEME ${CMAKE_CURRENT_BINARY_DIR}/page_theme_resource.c)
  add_custom_command(OUTPUT ${LIDWARD_PAGE_THEME}
    COMMAND ${LIDWARD_GLIB_COMPILE_RESOURCES} --generate-source --manual-register
      --c-name lidward_page_theme --sourcedir=${CMAKE_SOURCE_DIR}/src/shell/gtk
      --target=${LIDWARD_PAGE_THEME} ${CMAKE_SOURCE_DIR}/src/shell/gtk/page_theme.gresource.xml
    DEPENDS src/shell/gtk/page_theme.gresource.xml src/shell/gtk/page_theme.css
    VERBATIM)
  add_executable(lidward-page src/programs/lidward_page.cpp src/shell/gtk/page_process.cpp
    src/shell/gtk/known_noise.cpp src/shell/gtk/elf_needed.cpp ${LIDWARD_PAGE_THEME})
  # Mesa's drivers, where the system's GL looks for them unless told otherwise.
  target_compile_definitions(lidward-page PRIVATE
    LIDWARD_GL_DRIVER_DIR="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri")
  # libX11 for the window's focus while the keyboard is held (GDK loads it anyway).
  target_link_libraries(lidward-page PRIVATE lidward_shell_gtk_parts PkgConfig::WEBKIT
    ${CMAKE_DL_LIBS} X11)
  # Its own g_subprocess_launcher_spawnv comes before GLib's: WebKit's processes get their
  # environment there (page_environment.h).
  target_link_options(lidward-page PRIVATE
    "LINKER:--export-dynamic-symbol=g_subprocess_launcher_spawnv")
  target_include_directories(lidward-page SYSTEM PRIVATE ${WEBKIT_INCLUDE_DIRS})
  lidward_warnings(lidward-page)
  # WebKit's speech voice, named first among the program's libraries, finds its own 31 000
  # symbols at once instead of through every library ahead of it: some 20 ms of each start.
  # Without it (a WebKit built without speech) nothing changes.
  find_library(LIDWARD_EARLY_LIBRARY NAMES libflite_cmu_time_awb.so.1 flite_cmu_time_awb)
  if(LIDWARD_EARLY_LIBRARY)
    target_link_options(lidward-page BEFORE PRIVATE
      "LINKER:--push-state,--no-as-needed" "${LIDWARD_EARLY_LIBRARY}" "LINKER:--pop-state")
  endif()
endif()

include(GNUInstallDirs)
# One component for everything installed, so the Debian package can install it without
# overwriting the install_manifest.txt that `make uninstall` reads.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME lidward)

# Manual pages and the changelog, compressed at their best and without a time stamp, as a
# Debian package carries them and `man` reads them.
find_program(LIDWARD_GZIP gzip REQUIRED)
function(lidward_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${LIDWARD_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
# A page of share/man/man1 for each program (data/man/NAME.1, the version filled in).
function(lidward_man_page name)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  configure_file(data/man/${name}.1 ${page} @ONLY)
  lidward_gzip(${page} ${page}.gz)
  add_custom_target(lidward_man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
# The desktop program needs the GTK shell.
if(TARGET lidward_shell_gtk)
  add_executable(lidward src/programs/lidward_linux.cpp src/shell/gtk/single_instance.cpp
    src/shell/gtk/known_noise.cpp)
  target_link_libraries(lidward PRIVATE lidward_platform_linux lidward_shell_gtk)
  lidward_warnings(lidward)
  add_dependencies(lidward lidward-page)  # it starts the page program beside itself
  # Beside lidward, where it looks for it; after the default component is set, so the package
  # holds it too.
  install(TARGETS lidward-page RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  lidward_man_page(lidward-page)
  # The page's font rules, found from bin/ as the icons are.
  configure_file(data/page-fonts.conf ${CMAKE_BINARY_DIR}/share/lidward/page-fonts.conf COPYONLY)
  install(FILES data/page-fonts.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/lidward)
  # The icons sit beside bin/ as they are installed, so a build that is not installed finds them.
  # The application icon and the tray's armed and alarm icons.
  set(LIDWARD_ICONS lidward lidward-armed lidward-alarm)
  foreach(icon IN LISTS LIDWARD_ICONS)
    configure_file(icons/${icon}.png
      ${CMAKE_BINARY_DIR}/share/icons/hicolor/256x256/apps/${icon}.png COPYONLY)
    configure_file(icons/${icon}.svg
      ${CMAKE_BINARY_DIR}/share/icons/hicolor/scalable/apps/${icon}.svg COPYONLY)
  endforeach()
  # Beside the built program too, so `build/bin/lidward-autostart enable` starts that one.
  configure_file(scripts/autostart ${CMAKE_BINARY_DIR}/bin/lidward-autostart COPYONLY)
  install(TARGETS lidward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(icon IN LISTS LIDWARD_ICONS)
    install(FILES icons/${icon}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
    install(FILES icons/${icon}-48.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
      RENAME ${icon}.png)
    install(FILES icons/${icon}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endforeach()
  install(FILES data/lidward.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(PROGRAMS scripts/autostart DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME lidward-autostart)
  # The installed manual shows the version as the embedded one does.
  set(manual ${CMAKE_SOURCE_DIR}/dist/Lidward_使用说明.html)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manual})
  file(READ ${manual} manual_text)
  string(REPLACE "@LIDWARD_VERSION@" "${PROJECT_VERSION}" manual_text "${manual_text}")
  file(WRITE ${CMAKE_BINARY_DIR}/doc/Lidward_使用说明.html "${manual_text}")
  install(FILES ${CMAKE_BINARY_DIR}/doc/Lidward_使用说明.html DESTINATION ${CMAKE_INSTALL_DOCDIR})
  lidward_man_page(lidward)
  lidward_man_page(lidward-autostart)
  # The copyright and changelog files Debian asks of every package (the changelog under the
  # name of a native package's).
  install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
  lidward_gzip(${CMAKE_SOURCE_DIR}/data/changelog ${changelog})
  add_custom_target(lidward_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES scripts/send_email.py DESTINATION ${CMAKE_INSTALL_DATADIR}/lidward)
if(TARGET lidward)
  include(cmake/package.cmake)
endif()

# The Debian package of the Linux program (make package, scripts/package-deb): what the
# install rules put in place, under /usr, the binary stripped. The run-time libraries come from
# dpkg-shlibdeps; the programs the guard starts are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lidward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tesmarin)
set(LIDWARD_DEB_MAINTAINER "Tesmarin <lidward@tesmarin.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${LIDWARD_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "laptop guard against snooping while its owner is away")
# The summary is the first line; this is the rest, its lines as they are in the package, which
# wants them shorter than 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Arm it and step away: if someone moves the mouse or types,
it takes an intruder photo (webcam, else a screenshot), beeps, locks the
session and can e-mail the photo. Typing the password blind disarms it.
Needs an X11 session.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The e-mail and webcam scripts run on python3; the photo needs OpenCV, else the alarm saves a
# screenshot. xdg-utils opens folders and locks the screen when loginctl cannot; the page is
# in Chinese and shows emoji, which other fonts draw as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "python3-opencv, xdg-utils, fonts-noto-cjk, fonts-noto-color-emoji")
# Only our component: installing everything would rewrite the install_manifest.txt of a
# `make install`, which `make uninstall` reads.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};lidward;/")
# No build of the whole tree before CPack's install step: `make package` has built it already,
# and a test packages the finished build without rebuilding it under the other tests' feet.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

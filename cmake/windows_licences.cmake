# The licence texts of what the Windows zip and installer carry, in one file: the program's own
# terms, then Debian's record of each package whose code is in the programs (the GCC runtime
# libraries and the MinGW-w64 runtime linked into each .exe, nlohmann/json compiled in) or in the
# installer (NSIS), as installed on the machine that built them.
#   cmake -DOUT=LICENSES.txt -DOWN=data/copyright -DVERSION=x.y.z -P cmake/windows_licences.cmake
cmake_minimum_required(VERSION 3.25)
set(parts
  "Lidward ${VERSION}: lidward.exe, lidward-headless.exe, send_email.py, README.txt|${OWN}|this source tree"
  "The GCC runtime libraries (libstdc++, libgcc), linked into lidward.exe and lidward-headless.exe: the GNU GPL 3 with the GCC Runtime Library Exception 3.1|/usr/share/doc/gcc-mingw-w64-base/copyright|gcc-mingw-w64-base"
  "The GNU General Public License, version 3, named above|/usr/share/common-licenses/GPL-3|base-files"
  "The MinGW-w64 runtime and winpthreads, linked into lidward.exe and lidward-headless.exe|/usr/share/doc/mingw-w64-common/copyright|mingw-w64-common"
  "nlohmann/json, compiled into lidward.exe and lidward-headless.exe|/usr/share/doc/nlohmann-json3-dev/copyright|nlohmann-json3-dev"
  "NSIS, whose code is the installer's and the uninstaller's (not in the zip)|/usr/share/doc/nsis-common/copyright|nsis-common")

set(text "Licences of what this package contains\n======================================\n")
foreach(part IN LISTS parts)
  string(REPLACE "|" ";" fields "${part}")
  list(GET fields 0 title)
  list(GET fields 1 file)
  list(GET fields 2 package)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "windows_licences: ${file} is missing (Debian package ${package})")
  endif()
  file(READ "${file}" body)
  # Debian's records by their place on a Debian system; ours by its place in the source.
  set(shown "${file}")
  if(file STREQUAL OWN)
    set(shown "data/copyright in the source")
  endif()
  string(APPEND text "\n\n==== ${title}\n==== (${shown})\n\n${body}")
endforeach()
# Windows' own editors want CRLF.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")

# Packages of what `cmake --install` puts in place, made by `cpack` from the
# build directory.
#
# Linux: a Debian package. Its Depends are what dpkg-shlibdeps finds in the
# programs' linker entries (libc6; libstdc++6, libgcc-s1 and libssl3 for the
# vendor tools) plus, by hand, what the updater loads that those entries need
# not show: libcurl, opened by name at the first download (7.85 for
# CURLOPT_PROTOCOLS_STR). OpenSSL 3's libcrypto, which the updater opens by
# name too, is not added again: the tools' entries already name libssl3, and
# the package check fails if that ever stops.
#
# Package bytes should follow from the built files alone. cpack's DEB
# generator writes every member with owner root and, when SOURCE_DATE_EPOCH is
# set, with that time; the modes of the staged directories and of the ar
# members follow the umask, so run it under umask 022 (as
# scripts/package-check.sh does).

set(TARVOLEN_PACKAGE_CONTACT "Tarvolen maintainers <maintainers@tarvolen.invalid>"
    CACHE STRING "Maintainer named in the packages (name <address>)")
set(TARVOLEN_COMPANY_NAME "Tarvolen"
    CACHE STRING "Company named in the Windows programs' version resource (CompanyName, LegalCopyright)")

set(CPACK_PACKAGE_NAME tarvolen)
set(CPACK_PACKAGE_VENDOR "Tarvolen")
set(CPACK_PACKAGE_CONTACT "${TARVOLEN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarvolen & Tax Auditor: wealth and tax reports for Indian investors")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Seven small financial analysis engines (portfolio drift, mutual fund commission leakage, Section 112A "
  "gains, cash conversion cycle, bond spread, family office estate, option pricing) on demonstration data, "
  "with a self-updater that checks SHA-256 and Ed25519 signatures. Also holds the vendor tools "
  "tarvolen-keygen and tarvolen-sign-release.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tarvolen_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
elseif(WIN32)
  # Windows: tarvolen-<version>-windows-x86_64.zip, one folder holding the
  # self-contained programs (the windows preset installs them at its top,
  # CMAKE_INSTALL_BINDIR "."), the README and the licence texts of what is
  # linked into them.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  # scripts/windows.sh's prefixes hold them: OpenSSL's and curl's from their
  # sources, those of the header-only libraries and of mingw-w64's runtime
  # (winpthreads is linked in) from their Debian packages.
  set(licence_files)
  foreach(licence openssl-LICENSE.txt curl-COPYING.txt libcli11-dev-copyright.txt libfmt-dev-copyright.txt
                  nlohmann-json3-dev-copyright.txt mingw-w64-x86-64-dev-copyright.txt)
    find_file(licence_${licence} ${licence} PATHS ${TARVOLEN_WINDOWS_ROOTS} PATH_SUFFIXES share/licenses NO_CACHE
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT licence_${licence})
      message(FATAL_ERROR "licence text ${licence} not found under TARVOLEN_WINDOWS_ROOTS")
    endif()
    list(APPEND licence_files ${licence_${licence}})
  endforeach()
  install(FILES ${licence_files} DESTINATION licenses)
endif()

include(CPack)

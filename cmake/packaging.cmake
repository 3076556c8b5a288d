# Packages of what `cmake --install` puts in place, made by `cpack` from the
# build directory.
#
# Linux: a Debian package. Its Depends are what dpkg-shlibdeps finds in the
# programs' linker entries (libc6; libstdc++6, libgcc-s1 and libssl3 for the
# vendor tools) plus, by hand, what the updater loads that those entries need
# not show: libcurl, opened by name at the first download (7.85 for
# CURLOPT_PROTOCOLS_STR). OpenSSL 3's libcrypto, which the updater opens by
# name too, is not added again: the tools' entries already name libssl3, and
# the package check fails if that ever stops. Beside the programs it holds
# what Debian's policy asks of a package (tarvolen_debian_files below), so
# that lintian passes it without errors or warnings (scripts/package-check.sh
# runs it).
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
# The summary must not begin with the package's name (Debian's rule); the
# extended description keeps to 80 columns, each line a line of the control
# file. It names the subcommands in the program's order, each followed by
# what it prints in parentheses (tests/apps/docs_test.cpp).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wealth and tax reports for Indian investors and businesses")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The Tarvolen & Tax Auditor (tarvolen) runs seven small financial analysis\n"
  "engines on demonstration data and prints exact reports, one subcommand\n"
  "each: demo (all of them, and a Black-Scholes call price), portfolio\n"
  "(portfolio drift), vampire-mf (mutual fund commission leakage), tax112a\n"
  "(Section 112A capital gains with the Schedule 112A JSON payload), ccc (cash\n"
  "conversion cycle), bond (corporate bond spread) and vault (family office\n"
  "estate). Amounts are Indian rupees, in lakhs and crores.\n"
  "\n"
  "Its update component downloads a new release over HTTPS, checks its\n"
  "SHA-256 digest and the vendor's Ed25519 signature, and swaps it in place of\n"
  "the running executable.\n"
  "\n"
  "The package also holds the vendor tools tarvolen-keygen, which makes the\n"
  "signing key pair, tarvolen-sign-release, which turns a release file into\n"
  "a signed update offer, tarvolen-sign-feed, which signs the update feed\n"
  "that names the offers, and tarvolen-check-offer, which checks offers and\n"
  "feeds as the programs would.\n"
  "\n"
  "The update agent tarvolen-update keeps a copy of tarvolen that its user\n"
  "installed from the release files current, from the vendor's signed feed.\n"
  "The programs of this package are updated by apt, never by the agent.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# What a Debian system expects beside the programs, kept in packaging/: the
# manual pages, the bash completion, the copyright file and the changelog.
# The manual pages get the version and the date of the newest changelog
# entry, so they change only when the changelog does.
# Compressed files are made with gzip -n (no name, no time) and -9, so their
# bytes follow from their text alone.
function(tarvolen_debian_files)
  set(source ${PROJECT_SOURCE_DIR}/packaging)
  set(binary ${PROJECT_BINARY_DIR}/packaging)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source}/changelog)

  # The changelog's newest entry must be this version: it is what the package
  # says changed.
  file(STRINGS ${source}/changelog entry_lines REGEX "^tarvolen \\(|^ -- ")
  list(GET entry_lines 0 heading)
  list(GET entry_lines 1 trailer)
  if(NOT heading MATCHES "^tarvolen \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog: its newest entry is \"${heading}\"; "
                        "add an entry for tarvolen (${PROJECT_VERSION}) at its top")
  endif()
  if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: no date in \"${trailer}\"")
  endif()
  set(year ${CMAKE_MATCH_3})
  set(day ${CMAKE_MATCH_1})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1")
  foreach(number month day)
    if(${number} LESS 10)
      string(PREPEND ${number} "0")
    endif()
  endforeach()
  set(TARVOLEN_MAN_DATE "${year}-${month}-${day}")  # for the manual pages' footer

  find_program(TARVOLEN_GZIP gzip REQUIRED)
  set(plain)
  set(compressed)
  foreach(page tarvolen tarvolen-keygen tarvolen-sign-release tarvolen-sign-feed tarvolen-check-offer tarvolen-update)
    configure_file(${source}/man/${page}.1.in ${binary}/${page}.1 @ONLY)
    list(APPEND plain ${binary}/${page}.1)
  endforeach()
  foreach(file IN LISTS plain ITEMS ${source}/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(
      OUTPUT ${binary}/gz/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${binary}/gz/${name}
      COMMAND ${TARVOLEN_GZIP} -n -9 -f ${binary}/gz/${name}
      DEPENDS ${file}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND compressed ${binary}/gz/${name}.gz)
  endforeach()
  add_custom_target(tarvolen-package-files ALL DEPENDS ${compressed})

  list(TRANSFORM plain REPLACE "^${binary}/(.*)$" "${binary}/gz/\\1.gz" OUTPUT_VARIABLE pages)
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${source}/tarvolen.bash-completion DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME tarvolen)
  install(FILES ${source}/copyright ${binary}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tarvolen_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
  tarvolen_debian_files()
elseif(WIN32)
  # Windows: tarvolen-<version>-windows-x86_64.zip, one folder holding the
  # self-contained programs (the windows preset installs them at its top,
  # CMAKE_INSTALL_BINDIR "."), the README with the page on Windows that it
  # links to (docs/windows.md) and the licence texts of what is linked into
  # them.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/docs/agent.md DESTINATION docs)
  # The agent's daily scheduled task (docs/agent.md installs it with schtasks).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/tarvolen-update.xml DESTINATION .)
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

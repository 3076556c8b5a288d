# The version record of each shipped program, read by the updater from the
# bytes it downloads (update/release_version.h): on Windows a VERSIONINFO
# resource with the application manifest, made by windres; elsewhere an ELF
# note. Both come from project(VERSION) and hold no time stamp.
#
#   tarvolen_version_record(<target> "<file description>" [<version> [<program>]])
#
# <version> (major.minor.patch) stands in for project(VERSION): the tests'
# programs that play an installed release record the version they play.
# The record also names the program it is a release of (the updater refuses
# one program's release in place of another's): <program>, or the target's
# name (PE: the InternalName string; ELF: a second note, type 2).

if(WIN32)
  enable_language(RC)
endif()

# Writes one program's resource script. Called at the end of the top
# directory, once cmake/packaging.cmake has set TARVOLEN_COMPANY_NAME.
function(tarvolen_write_version_rc rc name description record_version)
  if(NOT name MATCHES "^[a-z0-9][a-z0-9._-]*$")
    message(FATAL_ERROR "the program name ${name} is not lower-case letters, digits, '-', '_' and '.'")
  endif()
  string(REPLACE "." ";" record_pieces "${record_version}.0.0")
  list(GET record_pieces 0 record_major)
  list(GET record_pieces 1 record_minor)
  list(GET record_pieces 2 record_patch)
  # A double quote inside a resource string is written twice.
  string(REPLACE "\"" "\"\"" record_company "${TARVOLEN_COMPANY_NAME}")
  string(REPLACE "\"" "\"\"" record_description "${description}")
  set(record_copyright "Copyright (C) ${record_company}")
  set(record_name "${name}")
  set(record_manifest "${PROJECT_SOURCE_DIR}/cmake/version_record/program.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version_record/version.rc.in" "${rc}" @ONLY)
endfunction()

function(tarvolen_version_record target description)
  set(record_version "${PROJECT_VERSION}")
  set(record_program "${target}")
  if(ARGC GREATER 2)
    set(record_version "${ARGV2}")
  endif()
  if(ARGC GREATER 3)
    set(record_program "${ARGV3}")
  endif()
  if(NOT record_program MATCHES "^[a-z0-9][a-z0-9._-]*$")
    message(FATAL_ERROR "the program name ${record_program} is not lower-case letters, digits, '-', '_' and '.'")
  endif()
  if(WIN32)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL tarvolen_write_version_rc [[${rc}]] [[${record_program}]] [[${description}]] [[${record_version}]])")
    target_sources(${target} PRIVATE "${rc}")
    # windres reads the manifest itself: rebuild the resource when it changes.
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/version_record/program.manifest")
  elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/version_record/version_note.c")
    target_compile_definitions(${target} PRIVATE TARVOLEN_RECORD_VERSION="${record_version}"
                                                 TARVOLEN_RECORD_PROGRAM="${record_program}")
  endif()
endfunction()

# Windows: the system DLLs that are not KnownDLLs are delay-loaded rather
# than imported. The loader resolves a static import before any code runs,
# searching the executable's folder first, so a DLL planted beside a
# program started from a Downloads folder would run inside it. A
# delay-loaded DLL is loaded at its first call, through the hook in
# platform/dynamic_library_win32.cpp, from System32 only.
#
# GNU ld has no --delayload; dlltool makes a delay-import library from a
# list of the DLL's functions (taken from mingw-w64's own import library).
# Those libraries sit in a folder searched before the toolchain's, so every
# -l<name> of every target (libcurl's and libcrypto's too) links them.
# mswsock: Asio's sockets in the tests' loopback server; the helper program
# that stands for a program embedding the updater links it, and must load
# DLLs as the product does.
set(delay_loaded_dlls winhttp crypt32 bcrypt secur32 iphlpapi userenv mswsock)

find_program(TARVOLEN_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${mingw_triplet}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
set(delay_load_dir "${PROJECT_BINARY_DIR}/delay-load")
file(MAKE_DIRECTORY "${delay_load_dir}")
foreach(dll IN LISTS delay_loaded_dlls)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${dll}.a
                  OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
    message(FATAL_ERROR "no import library lib${dll}.a in the toolchain")
  endif()
  execute_process(COMMAND ${CMAKE_NM} "${import_library}"
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]* T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
  list(TRANSFORM functions REPLACE ".* T " "")
  list(REMOVE_DUPLICATES functions)
  list(JOIN functions "\n" exports)
  file(WRITE "${delay_load_dir}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${TARVOLEN_DLLTOOL} --input-def "${delay_load_dir}/${dll}.def"
                          --output-delaylib "${delay_load_dir}/lib${dll}.a" --dllname ${dll}.dll
                  WORKING_DIRECTORY "${delay_load_dir}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
add_link_options("-L${delay_load_dir}")

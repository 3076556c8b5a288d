# cpack's hook (CPACK_PRE_BUILD_SCRIPTS) that Authenticode-signs the Windows
# programs in its staging directory: after cpack has stripped them and before
# it packs them, so the archive and every file taken from it hold the signed
# bytes. scripts/release.sh sets it up, and gives
#   TARVOLEN_AUTHENTICODE_COMMAND  the step run for each program, as a list
#                                  (the command and its arguments); the
#                                  program's path is added as its last
#                                  argument (scripts/authenticode.sh)
if(NOT TARVOLEN_AUTHENTICODE_COMMAND)
  message(FATAL_ERROR "authenticode.cmake: no TARVOLEN_AUTHENTICODE_COMMAND to sign with")
endif()
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_DIRECTORY}/*/*.exe")
if(NOT programs)
  message(FATAL_ERROR "authenticode.cmake: no Windows program in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${TARVOLEN_AUTHENTICODE_COMMAND} "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Authenticode step failed for ${program}")
  endif()
endforeach()

# ---- The checks beside the GoogleTest cases, as tests that ctest runs like
# them. Each is still a script where a script is the right tool; a label
# says what it needs:
#   slow     the crash test's sample and the soak (minutes on CI's machine)
#   windows  a Linux test that needs the Windows build's program
#   imports  (the Windows build) the DLLs its programs import
#   trial    the vendor's trial of docs/releasing.md (builds three versions
#            in a scratch clone)
# scripts/test.sh leaves slow and windows out; CI runs them in stages of
# their own, once what they need is built (.ci/run):
#   ctest --preset default -L slow
set(checks_script_dir ${PROJECT_SOURCE_DIR}/scripts)

if(WIN32)
  # The updater replaces only the executable, so a DLL shipped beside it
  # could never be updated: the programs import Windows' own DLLs alone.
  add_test(NAME windows_imports COMMAND bash ${checks_script_dir}/windows-imports.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_imports PROPERTIES LABELS imports)
elseif(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  # The Linux checks register in a build without sanitizers (preset
  # default): the crash test runs its program under strace, where
  # LeakSanitizer cannot run, and the soak brings the sanitizers along by
  # running the sanitizer build's helper. (The sanitizer build itself runs
  # the GoogleTest cases only.)
  add_test(NAME crash_test_sample COMMAND bash ${checks_script_dir}/crash-test.sh --short ${CMAKE_BINARY_DIR})
  set_tests_properties(crash_test_sample PROPERTIES LABELS slow TIMEOUT 900)

  # The soak runs the sanitizer build's helper: that build is named, never
  # guessed (CI names it when it configures this one, .ci/run).
  set(TARVOLEN_TEST_SANITIZE_BUILD "" CACHE PATH
    "The sanitizer build whose swap_helper the soak runs (unset: the soak is skipped, saying so)")
  if(TARVOLEN_TEST_SANITIZE_BUILD)
    add_test(NAME soak COMMAND bash ${checks_script_dir}/soak.sh
                               --helper ${TARVOLEN_TEST_SANITIZE_BUILD}/tests/swap_helper 100)
  else()
    add_test(NAME soak COMMAND bash -c
      "echo 'no sanitizer build was named (CMake cache variable TARVOLEN_TEST_SANITIZE_BUILD, which CI sets)'; exit 77")
  endif()
  set_tests_properties(soak PROPERTIES LABELS slow TIMEOUT 900 SKIP_RETURN_CODE 77)

  # The vendor's documented path, run as written from a scratch clone of the
  # commit: 1.0.0 updated by its agent to 2.0.0, then across a key move to
  # 5.0.0, from feeds on nginx; skipped (77), saying why, without nginx or git.
  add_test(NAME vendor_trial COMMAND bash ${checks_script_dir}/vendor-trial.sh)
  set_tests_properties(vendor_trial PROPERTIES LABELS trial TIMEOUT 1800 SKIP_RETURN_CODE 77)

endif()
if(NOT WIN32 AND TARGET update_tests)
  # The case that refuses the Windows build's program is found by test
  # discovery, when ctest reads the test list: its label is set there, in a
  # file read after the update tests' own list. (The sanitizer build names
  # no Windows build, so there the case is skipped, saying so.)
  set(other_system_label ${CMAKE_CURRENT_BINARY_DIR}/other_system_label.cmake)
  file(WRITE ${other_system_label}
    "set_tests_properties(ReleaseRules.TheDownloadRefusesTheOtherSystemsProgram PROPERTIES LABELS windows)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${other_system_label})
endif()

# The agent's schedules: the systemd user units pass systemd-analyze verify
# as docs/agent.md installs them (with the built agent and its manual page),
# and the Windows task's XML parses and says what the docs promise. Each is
# skipped (77), saying why, where its tool is missing.
if(NOT CMAKE_CROSSCOMPILING)
  if(NOT WIN32)
    add_test(NAME systemd_user_units
             COMMAND bash ${checks_script_dir}/systemd-units-check.sh $<TARGET_FILE:tarvolen-update>
                     ${PROJECT_BINARY_DIR}/packaging/tarvolen-update.1)
    set_tests_properties(systemd_user_units PROPERTIES SKIP_RETURN_CODE 77 LABELS scheduling)
  endif()
  add_test(NAME windows_task_xml COMMAND bash ${checks_script_dir}/task-xml-check.sh)
  set_tests_properties(windows_task_xml PROPERTIES SKIP_RETURN_CODE 77 LABELS scheduling)
endif()

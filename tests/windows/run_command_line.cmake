# Runs the Windows program with arguments under the emulator.
#
# MODE files: every standard stream a file, so that the program has no
# console, as from a script: it converts the sample export without waiting
# for a key, ends with 0, prints its one line and writes the files the
# dialogue writes for the same answers.
#
# MODE console: on a terminal of its own (made by `script`), where Wine
# gives the program a console of its own, as Explorer does for exports
# dropped onto its icon. With --no-wait it ends without a key; without, it
# waits for one, typed into the terminal once a second until it ends.
#
# Arguments: EMULATOR, PROGRAM, SAMPLE, SCRIPT, WORK_DIR, MODE.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(REMOVE_RECURSE ${WORK_DIR})

# A fresh folder holding only the sample export.
function(fresh_folder dir)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SAMPLE} ${dir}/sample_export.txt)
endfunction()

# Appends to `failures` when the files of the two folders differ in name
# or bytes.
function(compare_folders expected_dir actual_dir)
  file(GLOB expected RELATIVE ${expected_dir} ${expected_dir}/*)
  file(GLOB actual RELATIVE ${actual_dir} ${actual_dir}/*)
  list(SORT expected)
  list(SORT actual)
  if(NOT expected STREQUAL actual)
    set(failures "${failures}files: ${actual}\n  expected: ${expected}\n" PARENT_SCOPE)
    return()
  endif()
  foreach(name IN LISTS expected)
    file(SHA256 ${expected_dir}/${name} e)
    file(SHA256 ${actual_dir}/${name} a)
    if(NOT e STREQUAL a)
      set(failures "${failures}${name}: differs from the dialogue's\n" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

if(MODE STREQUAL "files")
  fresh_folder(${WORK_DIR}/dialogue)
  file(WRITE ${WORK_DIR}/answers.txt "sample_export.txt sample_export 1 2 1\n")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                  WORKING_DIRECTORY ${WORK_DIR}/dialogue
                  INPUT_FILE ${WORK_DIR}/answers.txt
                  OUTPUT_FILE ${WORK_DIR}/dialogue.out
                  ERROR_FILE ${WORK_DIR}/dialogue.err
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 1)
    string(APPEND failures "dialogue: exit status ${status}, not 1\n")
  endif()

  fresh_folder(${WORK_DIR}/line)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} -m sample_export.txt
                  WORKING_DIRECTORY ${WORK_DIR}/line
                  INPUT_FILE /dev/null
                  OUTPUT_FILE ${WORK_DIR}/line.out
                  ERROR_FILE ${WORK_DIR}/line.err
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    string(APPEND failures "command line: exit status ${status}, not 0\n")
  endif()
  # file(READ) drops carriage returns: the line end shows as a line feed.
  file(READ ${WORK_DIR}/line.out out)
  if(NOT out MATCHES "^sample_export.txt: 3 records written, 0 incomplete records dropped, 897 samples, [0-9]+\\.[0-9][0-9] s\n$")
    string(APPEND failures "command line: standard output is \"${out}\"\n")
  endif()
  file(READ ${WORK_DIR}/line.err err)
  if(NOT err STREQUAL "")
    string(APPEND failures "command line: standard error is \"${err}\"\n")
  endif()
  compare_folders(${WORK_DIR}/dialogue ${WORK_DIR}/line)
else()
  # --no-wait: no key is typed, and the program ends on its own.
  fresh_folder(${WORK_DIR}/no-wait)
  string(JOIN "' '" command ${EMULATOR} ${PROGRAM} --no-wait sample_export.txt)
  execute_process(COMMAND ${SCRIPT} --quiet --return --command "'${command}'" /dev/null
                  WORKING_DIRECTORY ${WORK_DIR}/no-wait
                  INPUT_FILE /dev/null
                  OUTPUT_FILE ${WORK_DIR}/no-wait.log
                  ERROR_FILE ${WORK_DIR}/no-wait.log
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    string(APPEND failures "--no-wait on a console: exit status ${status}, not 0\n")
  endif()

  # Without --no-wait the program waits: three seconds after its last file
  # is written it has not ended (the --no-wait run above ends at once);
  # then a key typed into its terminal ends it.
  fresh_folder(${WORK_DIR}/wait)
  string(JOIN "' '" command ${EMULATOR} ${PROGRAM} sample_export.txt)
  string(CONCAT keys
         "while [ ! -e sample_export_x_1.3 ]; do sleep 0.2; done; sleep 3; "
         "if [ -e ended ]; then echo ended > early; fi; "
         "i=0; while [ $i -lt 30 ]; do printf x; sleep 1; i=$((i+1)); done")
  execute_process(
    COMMAND sh -c "(${keys}) | '${SCRIPT}' --quiet --return --command \"'${command}'; s=\$?; touch ended; exit \$s\" /dev/null"
    WORKING_DIRECTORY ${WORK_DIR}/wait
    INPUT_FILE /dev/null
    OUTPUT_FILE ${WORK_DIR}/wait.log
    ERROR_FILE ${WORK_DIR}/wait.log
    RESULT_VARIABLE status
    TIMEOUT 90)
  if(NOT status EQUAL 0)
    string(APPEND failures "waiting on a console: exit status ${status}, not 0\n")
  endif()
  if(EXISTS ${WORK_DIR}/wait/early)
    string(APPEND failures "on a console of its own the program ended without a key\n")
  endif()
  if(NOT EXISTS ${WORK_DIR}/wait/ended)
    string(APPEND failures "on a console of its own the program did not end on a key\n")
  endif()
  # Without the cursor controls that Wine's console adds; it shows a blank
  # as a move of the cursor to the right.
  file(READ ${WORK_DIR}/wait.log log)
  string(ASCII 27 escape)
  string(REGEX REPLACE "${escape}\\[[0-9]*C" " " log "${log}")
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" log "${log}")
  if(NOT log MATCHES "sample_export.txt: 3 records written")
    string(APPEND failures "waiting on a console: no result line in \"${log}\"\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

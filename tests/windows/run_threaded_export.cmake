# Runs the Windows program under the emulator on generated exports large
# enough to engage its threads (the channel pipeline, the worker pool and
# the rows read ahead, and in a batch every export's threads at once), then
# again in the plain mode (VARNEX_THREADS=1, VARNEX_ISA=scalar,
# VARNEX_ROWS=lines: one thread, every line through the one-line path, the
# scalar formatter), and compares every file the runs wrote: each threaded
# run must write the same bytes as the plain run.
# The threaded conversion runs twice: a fault between threads shows only
# when they meet, which a single run on a busy machine may miss. The
# exports come from the make_export tool, run under the emulator too, once
# for all runs.
#
# EXPORTS lists the exports, separated by commas, as RECORDSxSAMPLES:
# records of that many samples each ("300x1000,2x300000").
# MODE dialogue: the one export converted through the dialogue with the
# answers "1 2 1", with no console; the two transcripts must be the same
# too.
# MODE batch: the exports converted on the command line with -j 2.
#
# Every run must end as a complete run does and write nothing on standard
# error.
#
# Arguments: EMULATOR, PROGRAM, MAKE_EXPORT, WORK_DIR, MODE, EXPORTS.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/exports)

# The generated exports, each with a seed of its own, and the files the
# runs are to leave: each export, its three files for each record, and its
# three summary files.
set(exports "")
set(files_written 0)
set(seed 0)
string(REPLACE "," ";" shapes "${EXPORTS}")
foreach(shape IN LISTS shapes)
  if(NOT shape MATCHES "^([0-9]+)x([0-9]+)$")
    message(FATAL_ERROR "EXPORTS: ${shape} is not RECORDSxSAMPLES")
  endif()
  set(records ${CMAKE_MATCH_1})
  set(samples ${CMAKE_MATCH_2})
  math(EXPR seed "${seed} + 1")
  set(name export_${seed}.txt)
  execute_process(COMMAND ${EMULATOR} ${MAKE_EXPORT} ${name} ${records}
                          ${samples} ${seed}
                  WORKING_DIRECTORY ${WORK_DIR}/exports
                  INPUT_FILE /dev/null
                  RESULT_VARIABLE status
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE out
                  TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_export ${name} failed (${status}):\n${out}")
  endif()
  list(APPEND exports ${name})
  math(EXPR files_written "${files_written} + 1 + 3 * ${records} + 3")
endforeach()
list(LENGTH exports export_count)
if(MODE STREQUAL "dialogue" AND NOT export_count EQUAL 1)
  message(FATAL_ERROR "the dialogue converts one export, not ${export_count}")
endif()

# Runs the program in a fresh folder `run` holding the exports; `threads`
# is "1" for the plain run, "" for the program's own choice.
function(convert run threads)
  set(dir ${WORK_DIR}/${run})
  file(MAKE_DIRECTORY ${dir})
  foreach(name IN LISTS exports)
    file(CREATE_LINK ${WORK_DIR}/exports/${name} ${dir}/${name} COPY_ON_ERROR)
  endforeach()
  if(threads STREQUAL "")
    set(environment --unset=VARNEX_THREADS --unset=VARNEX_ISA
                    --unset=VARNEX_ROWS)
  else()
    set(environment VARNEX_THREADS=${threads} VARNEX_ISA=scalar
                    VARNEX_ROWS=lines)
  endif()
  if(MODE STREQUAL "dialogue")
    file(WRITE ${WORK_DIR}/answers.txt "${exports} export 1 2 1\n")
    set(input ${WORK_DIR}/answers.txt)
    set(arguments "")
  else()
    set(input /dev/null)
    set(arguments -j 2 ${exports})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
                          ${EMULATOR} ${PROGRAM} ${arguments}
                  WORKING_DIRECTORY ${dir}
                  INPUT_FILE ${input}
                  OUTPUT_FILE ${WORK_DIR}/${run}.out
                  ERROR_FILE ${WORK_DIR}/${run}.err
                  RESULT_VARIABLE status
                  TIMEOUT 120)
  set(${run}_status ${status} PARENT_SCOPE)
  file(READ ${WORK_DIR}/${run}.err errors)
  if(NOT errors STREQUAL "")
    set(failures "${failures}${run} run: standard error is not empty:\n${errors}\n" PARENT_SCOPE)
  endif()
endfunction()

# The bytes given in hexadecimal as text, with line ends and other
# controls made visible.
function(visible hex out)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(text "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    if(byte STREQUAL "0a")
      string(APPEND text "\\n")
    elseif(byte STREQUAL "0d")
      string(APPEND text "\\r")
    elseif(code LESS 32 OR code GREATER 126)
      string(APPEND text "\\x${byte}")
    else()
      string(ASCII ${code} char)
      string(APPEND text "${char}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Where the files `expected` and `actual` first differ, by halving: the
# byte offset and the 40 bytes from 8 before it on, of each. Called only
# for files that differ.
function(first_difference expected actual out)
  file(READ ${expected} e HEX)
  file(READ ${actual} a HEX)
  string(LENGTH "${e}" e_length)
  string(LENGTH "${a}" a_length)
  set(low 0)  # bytes known to be equal
  set(high ${e_length})
  if(a_length LESS high)
    set(high ${a_length})
  endif()
  math(EXPR high "${high} / 2")
  while(low LESS high)
    math(EXPR middle "(${low} + ${high} + 1) / 2")
    math(EXPR hex_length "${middle} * 2")
    string(SUBSTRING "${e}" 0 ${hex_length} e_head)
    string(SUBSTRING "${a}" 0 ${hex_length} a_head)
    if(e_head STREQUAL a_head)
      set(low ${middle})
    else()
      math(EXPR high "${middle} - 1")
    endif()
  endwhile()
  set(from ${low})
  if(from GREATER 8)
    math(EXPR from "${from} - 8")
  else()
    set(from 0)
  endif()
  math(EXPR hex_from "${from} * 2")
  string(SUBSTRING "${e}" ${hex_from} 80 e_show)
  string(SUBSTRING "${a}" ${hex_from} 80 a_show)
  visible("${e_show}" e_show)
  visible("${a_show}" a_show)
  math(EXPR e_bytes "${e_length} / 2")
  math(EXPR a_bytes "${a_length} / 2")
  set(${out} "first difference at byte ${low} (sizes: one thread ${e_bytes}, threaded ${a_bytes}); bytes from ${from} on:\n    one thread: ${e_show}\n    threaded:   ${a_show}" PARENT_SCOPE)
endfunction()

convert(one_thread 1)
convert(threaded_1 "")
convert(threaded_2 "")

# A complete run: 1 from the dialogue, 0 from the command line.
if(MODE STREQUAL "dialogue")
  set(complete 1)
else()
  set(complete 0)
endif()
if(NOT one_thread_status STREQUAL complete)
  string(APPEND failures "exit status on one thread: ${one_thread_status}, not ${complete}\n")
endif()
file(GLOB expected RELATIVE ${WORK_DIR}/one_thread ${WORK_DIR}/one_thread/*)
list(SORT expected)
list(LENGTH expected count)
if(NOT count EQUAL files_written)
  string(APPEND failures "the one-thread run left ${count} files, not ${files_written}\n")
endif()

# Appends to `failures` how the threaded run `run` differs from the
# one-thread run.
function(compare_with_one_thread run)
  if(NOT ${run}_status STREQUAL complete)
    set(failures "${failures}${run}: exit status ${${run}_status}, not ${complete}\n")
  endif()
  file(GLOB actual RELATIVE ${WORK_DIR}/${run} ${WORK_DIR}/${run}/*)
  list(SORT actual)
  if(NOT expected STREQUAL actual)
    set(failures "${failures}${run}: files written: ${actual}\n  on one thread: ${expected}\n")
  endif()
  set(different "")
  foreach(name IN LISTS expected)
    if(NOT EXISTS ${WORK_DIR}/${run}/${name})
      continue()
    endif()
    file(SHA256 ${WORK_DIR}/one_thread/${name} e)
    file(SHA256 ${WORK_DIR}/${run}/${name} a)
    if(NOT e STREQUAL a)
      list(APPEND different ${name})
    endif()
  endforeach()
  # The transcript of the dialogue; a batch's lines hold the time each
  # export took.
  if(MODE STREQUAL "dialogue")
    file(SHA256 ${WORK_DIR}/one_thread.out e)
    file(SHA256 ${WORK_DIR}/${run}.out a)
    if(NOT e STREQUAL a)
      set(failures "${failures}${run}: the transcripts differ\n")
    endif()
  endif()
  if(different)
    list(LENGTH different count_different)
    list(GET different 0 first)
    first_difference(${WORK_DIR}/one_thread/${first} ${WORK_DIR}/${run}/${first} where)
    list(SUBLIST different 0 10 shown)
    set(failures "${failures}${run}: ${count_different} of ${count} files differ from the one-thread run's, among them ${shown}\n  ${first}: ${where}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

compare_with_one_thread(threaded_1)
compare_with_one_thread(threaded_2)

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
# The runs' files are left only when the test failed.
file(REMOVE_RECURSE ${WORK_DIR})

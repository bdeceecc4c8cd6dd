# Runs the Windows program under the emulator with writes that really fail:
# a file-size limit set by the shell that starts the emulator, with SIGXFSZ
# ignored, so that a write past the limit fails (WriteFile reports an error)
# instead of ending the process. The limit is set for the converting run
# alone: the Wine server, started without it, keeps the prefix.
#
# Two exports of the make_export tool: a small one whose files all fit, and
# a large one whose records have channel files beyond the limit. Each is
# converted through the dialogue and on the command line, once without the
# limit and once with it. Every channel file that could not be written
# whole must be gone and named in one line on standard error; every other
# file, the summary files with a line for every record among them, must be
# byte for byte the run's without the limit; the status is 3. The dialogue's
# transcript is the same; on the command line the large export's line counts
# the files not written and the closing line counts one export less as
# complete.
#
# Arguments: EMULATOR, PROGRAM, MAKE_EXPORT, SHELL, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/exports)

# In blocks of 512 bytes, as a POSIX shell counts them: 1,024,000 bytes.
# Records of 50,000 samples make channel files on both sides of it.
set(limit_blocks 2000)
math(EXPR limit_bytes "${limit_blocks} * 512")

# NAME RECORDS SAMPLES SEED
set(export_shapes "small.txt 3 1000 1" "large.txt 4 50000 2")
set(exports "")
foreach(shape IN LISTS export_shapes)
  separate_arguments(shape)
  list(GET shape 0 name)
  list(SUBLIST shape 1 -1 numbers)
  execute_process(COMMAND ${EMULATOR} ${MAKE_EXPORT} ${name} ${numbers}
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
endforeach()

# Runs the program in a fresh folder `run` holding the exports, with the
# file-size limit when `limited` is true. MODE dialogue converts the large
# export with the answers "1 2 1", MODE batch both exports with -j 2.
function(convert run mode limited)
  set(dir ${WORK_DIR}/${run})
  file(MAKE_DIRECTORY ${dir})
  foreach(name IN LISTS exports)
    file(CREATE_LINK ${WORK_DIR}/exports/${name} ${dir}/${name} COPY_ON_ERROR)
  endforeach()
  if(mode STREQUAL "dialogue")
    file(WRITE ${WORK_DIR}/answers.txt "large.txt demo 1 2 1\n")
    set(input ${WORK_DIR}/answers.txt)
    set(arguments "")
  else()
    set(input /dev/null)
    set(arguments -j 2 ${exports})
  endif()
  set(command ${EMULATOR} ${PROGRAM} ${arguments})
  if(limited)
    # An ignored signal stays ignored through exec: the write past the
    # limit fails with EFBIG, which Wine turns into a failed WriteFile.
    set(command ${SHELL} -c
        "trap '' XFSZ && ulimit -f ${limit_blocks} && exec \"$0\" \"$@\""
        ${command})
  endif()
  execute_process(COMMAND ${command}
                  WORKING_DIRECTORY ${dir}
                  INPUT_FILE ${input}
                  OUTPUT_FILE ${WORK_DIR}/${run}.out
                  ERROR_FILE ${WORK_DIR}/${run}.err
                  RESULT_VARIABLE status
                  TIMEOUT 120)
  set(${run}_status "${status}" PARENT_SCOPE)
endfunction()

# Compares the limited run `cut` with the run `whole`, which must have ended
# with `complete` and written nothing on standard error. Sets `cut_names`
# in the caller to the files the limit kept out.
function(compare_runs whole cut complete)
  if(NOT ${whole}_status STREQUAL complete)
    set(failures "${failures}${whole}: exit status ${${whole}_status}, not ${complete}\n")
  endif()
  file(READ ${WORK_DIR}/${whole}.err errors)
  if(NOT errors STREQUAL "")
    set(failures "${failures}${whole}: standard error is not empty:\n${errors}\n")
  endif()
  if(NOT ${cut}_status STREQUAL "3")
    set(failures "${failures}${cut}: exit status ${${cut}_status}, not 3\n")
  endif()

  # Files beyond the limit must be gone, every other the same bytes.
  file(GLOB written RELATIVE ${WORK_DIR}/${whole} ${WORK_DIR}/${whole}/*)
  list(REMOVE_ITEM written ${exports})
  set(cut_names "")
  set(kept_channel_files 0)
  foreach(name IN LISTS written)
    file(SIZE ${WORK_DIR}/${whole}/${name} size)
    if(size GREATER limit_bytes)
      list(APPEND cut_names ${name})
      if(EXISTS ${WORK_DIR}/${cut}/${name})
        file(SIZE ${WORK_DIR}/${cut}/${name} cut_size)
        set(failures "${failures}${cut}: ${name} was left with ${cut_size} of its ${size} bytes\n")
      endif()
    elseif(NOT EXISTS ${WORK_DIR}/${cut}/${name})
      set(failures "${failures}${cut}: ${name} (${size} bytes, within the limit) is missing\n")
    else()
      file(SHA256 ${WORK_DIR}/${whole}/${name} want)
      file(SHA256 ${WORK_DIR}/${cut}/${name} got)
      if(NOT want STREQUAL got)
        set(failures "${failures}${cut}: ${name} differs from the run without the limit\n")
      endif()
      if(name MATCHES "_[xyz]_[0-9]+\\.[0-9]+$")
        math(EXPR kept_channel_files "${kept_channel_files} + 1")
      endif()
    endif()
  endforeach()
  # Both sides of the limit, or the run shows nothing.
  if(cut_names STREQUAL "" OR kept_channel_files EQUAL 0)
    set(failures "${failures}${whole}: the channel files do not lie on both sides of ${limit_bytes} bytes: ${kept_channel_files} within, beyond: ${cut_names}\n")
  endif()
  file(GLOB left RELATIVE ${WORK_DIR}/${cut} ${WORK_DIR}/${cut}/*)
  list(REMOVE_ITEM left ${exports} ${written})
  if(left)
    set(failures "${failures}${cut}: files the run without the limit did not write: ${left}\n")
  endif()

  # One line per removed file, naming it, and no other line.
  file(STRINGS ${WORK_DIR}/${cut}.err lines)
  set(named "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(line MATCHES "^Varnex_data: ([^:]+): .+; it could not be written whole and was removed$")
      list(APPEND named ${CMAKE_MATCH_1})
    else()
      set(failures "${failures}${cut}: unexpected line on standard error: ${line}\n")
    endif()
  endforeach()
  list(SORT named)
  list(SORT cut_names)
  if(NOT named STREQUAL cut_names)
    set(failures "${failures}${cut}: standard error names ${named}\n  removed: ${cut_names}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
  set(cut_names "${cut_names}" PARENT_SCOPE)
endfunction()

# The dialogue: its transcript says nothing of the files either way.
convert(dialogue_whole dialogue FALSE)
convert(dialogue_cut dialogue TRUE)
compare_runs(dialogue_whole dialogue_cut 1)
file(SHA256 ${WORK_DIR}/dialogue_whole.out want)
file(SHA256 ${WORK_DIR}/dialogue_cut.out got)
if(NOT want STREQUAL got)
  string(APPEND failures "dialogue_cut: the transcript differs from the run without the limit\n")
endif()

# The command line: each export's line as without the limit, with the files
# not written counted before the seconds where there are any.
convert(batch_whole batch FALSE)
convert(batch_cut batch TRUE)
compare_runs(batch_whole batch_cut 0)
file(STRINGS ${WORK_DIR}/batch_whole.out whole_lines)
file(STRINGS ${WORK_DIR}/batch_cut.out cut_lines)
set(complete 0)
foreach(name IN LISTS exports)
  string(REGEX REPLACE "\\.txt$" "_" stem ${name})
  set(not_written 0)
  foreach(cut_name IN LISTS cut_names)
    string(FIND "${cut_name}" "${stem}" at)
    if(at EQUAL 0)
      math(EXPR not_written "${not_written} + 1")
    endif()
  endforeach()
  set(whole_line "")
  foreach(line IN LISTS whole_lines)
    string(FIND "${line}" "${name}: " at)
    if(at EQUAL 0)
      set(whole_line "${line}")
    endif()
  endforeach()
  if(NOT whole_line MATCHES "^(.*, )[0-9.]+ s\r?$")
    string(APPEND failures "batch_whole: no line for ${name}:\n${whole_lines}\n")
    continue()
  endif()
  set(counts "${CMAKE_MATCH_1}")
  if(not_written EQUAL 0)
    math(EXPR complete "${complete} + 1")
  elseif(not_written EQUAL 1)
    string(APPEND counts "1 file not written, ")
  else()
    string(APPEND counts "${not_written} files not written, ")
  endif()
  string(LENGTH "${counts}" counts_length)
  set(found FALSE)
  foreach(line IN LISTS cut_lines)
    string(FIND "${line}" "${counts}" at)
    if(at EQUAL 0)
      string(SUBSTRING "${line}" ${counts_length} -1 rest)
      if(rest MATCHES "^[0-9.]+ s\r?$")
        set(found TRUE)
      endif()
    endif()
  endforeach()
  if(NOT found)
    string(APPEND failures "batch_cut: no line \"${counts}... s\" among:\n${cut_lines}\n")
  endif()
endforeach()
list(LENGTH exports export_count)
set(closing "${export_count} exports, ${complete} complete: ")
set(found FALSE)
foreach(line IN LISTS cut_lines)
  string(FIND "${line}" "${closing}" at)
  if(at EQUAL 0)
    set(found TRUE)
  endif()
endforeach()
if(NOT found)
  string(APPEND failures "batch_cut: no closing line \"${closing}...\" among:\n${cut_lines}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
# The runs' files are left only when the test failed.
file(REMOVE_RECURSE ${WORK_DIR})

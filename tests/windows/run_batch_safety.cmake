# Runs the Windows program's command line under the emulator on batches
# that must never write to their own exports, and on arguments that Windows
# users type: wildcards the program expands itself and /? for the help.
#
# Links are made here, outside the emulator, as another program or user
# would have left them: a hard link and a symbolic link in the output
# folder that lead to the batch's second export. Whatever leads there, that
# export must stay as it was: a channel file is left out with one line
# naming both (status 3), a summary file refuses the batch (status 2).
#
# Arguments: EMULATOR, PROGRAM, SAMPLE, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(REMOVE_RECURSE ${WORK_DIR})

# Runs the program in `dir` with the arguments after `dir`; sets
# run_status, run_out and run_err in the caller.
function(run_program dir)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
                  WORKING_DIRECTORY ${dir}
                  INPUT_FILE /dev/null
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  set(run_status ${status} PARENT_SCOPE)
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

# name  link kind  output linked to run2.txt  status  part of the error line
set(link_cases
    "hard_channel HARD run1_x_1.2 3 is the input file run2.txt"
    "symbolic_channel SYMBOLIC run1_x_1.1 3 is the input file run2.txt"
    "hard_summary HARD run1_log.txt 2 is the export \"run2.txt\" of the same batch")
foreach(case IN LISTS link_cases)
  separate_arguments(case)
  list(GET case 0 name)
  list(GET case 1 kind)
  list(GET case 2 output)
  list(GET case 3 want_status)
  list(SUBLIST case 4 -1 words)
  list(JOIN words " " want_err)
  set(dir ${WORK_DIR}/${name})
  file(MAKE_DIRECTORY ${dir}/out)
  file(COPY_FILE ${SAMPLE} ${dir}/run1.txt)
  file(COPY_FILE ${SAMPLE} ${dir}/run2.txt)
  if(kind STREQUAL "HARD")
    file(CREATE_LINK ${dir}/run2.txt ${dir}/out/${output})
  else()
    file(CREATE_LINK ../run2.txt ${dir}/out/${output} SYMBOLIC)
  endif()
  run_program(${dir} -j 2 -o out run1.txt run2.txt)
  if(NOT run_status EQUAL want_status)
    string(APPEND failures "${name}: exit status ${run_status}, not ${want_status}\n")
  endif()
  string(FIND "${run_err}" "${want_err}" at)
  if(at EQUAL -1)
    string(APPEND failures "${name}: no line \"${want_err}\" on standard error:\n${run_err}\n")
  endif()
  file(SHA256 ${SAMPLE} want)
  file(SHA256 ${dir}/run2.txt got)
  if(NOT want STREQUAL got)
    string(APPEND failures "${name}: run2.txt was written to\n")
  endif()
endforeach()

# Wildcards: expanded by the program, without regard to case, in the order
# of the names without regard to case; a pattern that matches nothing is a
# missing file. One export at a time, as the result lines come in the order
# the exports finish.
set(dir ${WORK_DIR}/wildcards)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${SAMPLE} ${dir}/b.TXT)
file(COPY_FILE ${SAMPLE} ${dir}/a.txt)
file(WRITE ${dir}/notes.dat "not an export\n")
# One at a time, so that the result lines come in the batch's order.
run_program(${dir} -j 1 -o out *.txt)
if(NOT run_status EQUAL 0)
  string(APPEND failures "wildcards: exit status ${run_status}, not 0:\n${run_err}\n")
endif()
string(FIND "${run_out}" "a.txt: 3 records written" a_at)
string(FIND "${run_out}" "b.TXT: 3 records written" b_at)
if(a_at EQUAL -1 OR b_at EQUAL -1 OR NOT a_at LESS b_at)
  string(APPEND failures "wildcards: not a.txt then b.TXT:\n${run_out}\n")
endif()
if(NOT EXISTS ${dir}/out/a_x_1.3 OR NOT EXISTS ${dir}/out/b_x_1.3)
  string(APPEND failures "wildcards: the exports' files are missing\n")
endif()
run_program(${dir} -o out2 none*.txt)
if(NOT run_status EQUAL 2)
  string(APPEND failures "unmatched wildcard: exit status ${run_status}, not 2\n")
endif()
string(FIND "${run_err}" "none*.txt: No such file or directory" at)
if(at EQUAL -1)
  string(APPEND failures "unmatched wildcard: ${run_err}\n")
endif()

# /? and -h print the help, as --help does.
run_program(${dir} --help)
set(help "${run_out}")
foreach(arg IN ITEMS "/?" "-h")
  run_program(${dir} ${arg})
  if(NOT run_status EQUAL 0 OR NOT run_out STREQUAL help OR help STREQUAL "")
    string(APPEND failures "${arg}: exit status ${run_status}, output:\n${run_out}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

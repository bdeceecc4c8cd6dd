# Runs the Windows program under the emulator on names outside any ANSI code
# page: exports and output folders named in Latin with accents, Greek and
# Chinese, and a path longer than the 260 characters Windows calls allow
# without the long-path prefix. Each converts the fixture's input to the
# files the Linux build writes for it (the fixture's expected files, under
# the export's name, compared after CR LF is folded to LF); the result lines
# name the exports in UTF-8; the pictures' titles carry the name's UTF-8
# bytes, XML-escaped. Then "Varnex_data.exe -m -j 1 -o out *.txt" from cmd,
# which leaves the expansion to the program, and the dialogue on a console
# switched to code page 850 by chcp, where the accented name is typed.
#
# Arguments: EMULATOR, PROGRAM, FIXTURE (a fixture whose answers are
# "input.txt run 1 2 1", the command line's -m), SCRIPT, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

file(GLOB expected_files RELATIVE ${FIXTURE}/expected ${FIXTURE}/expected/run_*)
if(NOT expected_files)
  message(FATAL_ERROR "no expected files in ${FIXTURE}/expected")
endif()

# Appends to `failures` unless `dir` holds the fixture's expected files
# under the prefix `stem` instead of "run", byte for byte once each CR LF
# of the program's is read as LF.
function(check_outputs what dir stem)
  set(missing "")
  foreach(name IN LISTS expected_files)
    string(REGEX REPLACE "^run" "${stem}" written "${name}")
    if(NOT EXISTS "${dir}/${written}")
      string(APPEND missing " ${written}")
      continue()
    endif()
    file(READ "${FIXTURE}/expected/${name}" expected HEX)
    file(READ "${dir}/${written}" actual HEX)
    string(REGEX MATCHALL ".." expected "${expected}")
    list(TRANSFORM expected REPLACE "^0a$" "0d;0a")
    string(REGEX MATCHALL ".." actual "${actual}")
    if(NOT expected STREQUAL actual)
      set(failures "${failures}${what}: ${written} differs from the Linux build's ${name}\n" PARENT_SCOPE)
    endif()
  endforeach()
  if(missing)
    file(GLOB present RELATIVE "${dir}" "${dir}/*")
    set(failures "${failures}${what}: not written:${missing}\n  present: ${present}\n" PARENT_SCOPE)
  endif()
endfunction()

# Runs the program in `dir` with the arguments after `dir`.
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

# Export names, each with the output folder it is converted into: in the
# work folder, and below folders that take the path past 260 characters.
string(REPEAT "a" 100 a100)
string(REPEAT "b" 100 b100)
string(REPEAT "c" 60 c60)
set(long_dir "long/${a100}_ü/${b100}_ä")
set(cases
    "Prüfung_ä|Ergebnisse_ü"
    "Ελληνικά|Αποτελέσματα"
    "测试|结果"
    "${long_dir}/测试_${c60}|${long_dir}/Ergebnisse_ü")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 export)
  list(GET case 1 out_dir)
  get_filename_component(stem "${export}" NAME)
  get_filename_component(export_dir "${WORK_DIR}/names/${export}" DIRECTORY)
  file(MAKE_DIRECTORY "${export_dir}")
  file(COPY_FILE ${FIXTURE}/input.txt "${WORK_DIR}/names/${export}.txt")
  run_program(${WORK_DIR}/names -m -o "${out_dir}" "${export}.txt")
  if(NOT run_status EQUAL 0)
    string(APPEND failures "${stem}: exit status ${run_status}, not 0:\n${run_err}\n")
  endif()
  string(FIND "${run_out}" "${export}.txt: " at)
  if(NOT at EQUAL 0)
    string(APPEND failures "${stem}: the result line does not name the export:\n${run_out}\n")
  endif()
  check_outputs("${stem}" "${WORK_DIR}/names/${out_dir}" "${stem}")
endforeach()
string(LENGTH "${WORK_DIR}/names/${long_dir}/Ergebnisse_ü/测试_${c60}_log.txt" long_length)
if(long_length LESS 300)
  string(APPEND failures "the long path has only ${long_length} characters\n")
endif()

# The pictures' titles: the name's UTF-8 bytes, "&" written as "&amp;".
set(dir ${WORK_DIR}/pictures)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${FIXTURE}/input.txt "${dir}/Prüfung_ä&测试.txt")
run_program(${dir} -m --plot -o Bilder "Prüfung_ä&测试.txt")
if(NOT run_status EQUAL 0)
  string(APPEND failures "pictures: exit status ${run_status}, not 0:\n${run_err}\n")
endif()
file(GLOB pictures "${dir}/Bilder/*.svg")
list(LENGTH pictures picture_count)
if(picture_count LESS 2)
  string(APPEND failures "pictures: ${picture_count} written: ${pictures}\n")
endif()
foreach(picture IN LISTS pictures)
  file(READ "${picture}" svg)
  string(FIND "${svg}" "Prüfung_ä&amp;测试.txt</title>" at)
  if(at EQUAL -1)
    string(APPEND failures "${picture}: no title naming Prüfung_ä&amp;测试.txt\n")
  endif()
endforeach()

# From cmd, which hands "*.txt" to the program as typed: the three exports,
# in the order of their names without regard to case (one at a time, so
# that they finish in that order); notes.dat left out.
set(dir ${WORK_DIR}/cmd)
file(MAKE_DIRECTORY ${dir})
foreach(stem IN ITEMS 测试 Ελληνικά Prüfung_ä)
  file(COPY_FILE ${FIXTURE}/input.txt "${dir}/${stem}.txt")
endforeach()
file(WRITE ${dir}/notes.dat "not an export\n")
file(COPY_FILE ${PROGRAM} ${dir}/Varnex_data.exe)
execute_process(COMMAND ${EMULATOR} cmd /c "Varnex_data.exe -m -j 1 -o out *.txt"
                WORKING_DIRECTORY ${dir}
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  string(APPEND failures "cmd *.txt: exit status ${status}, not 0:\n${err}\n")
endif()
string(FIND "${out}" "Prüfung_ä.txt: " first)
string(FIND "${out}" "Ελληνικά.txt: " second)
string(FIND "${out}" "测试.txt: " third)
if(first EQUAL -1 OR NOT first LESS second OR NOT second LESS third)
  string(APPEND failures "cmd *.txt: not Prüfung_ä.txt, Ελληνικά.txt, 测试.txt in turn:\n${out}\n")
endif()
foreach(stem IN ITEMS Prüfung_ä Ελληνικά 测试)
  check_outputs("cmd *.txt" ${dir}/out "${stem}")
endforeach()

# The dialogue on a console (made by `script`) that chcp switched to code
# page 850: the console hands the typed name over in that code page. The
# answers are typed once each prompt shows; a key is then typed each second
# for the wait at the dialogue's end.
set(dir ${WORK_DIR}/dialogue)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${FIXTURE}/input.txt "${dir}/Prüfung_ä.txt")
file(COPY_FILE ${PROGRAM} ${dir}/Varnex_data.exe)
set(log ${WORK_DIR}/dialogue.log)
string(CONCAT keys
       "wait_for() { i=0; while [ $i -lt 150 ] && ! grep -q \"$1\" '${log}'; do sleep 0.2; i=$((i+1)); done; }; "
       "wait_for 'Active code page: 850'; wait_for 'Varnex text files'; sleep 0.5; "
       "printf 'Prüfung_ä.txt\\r'; wait_for 'output filename prefix'; sleep 0.5; "
       "printf 'Ergebnis_ä\\r'; wait_for 'Enter type'; sleep 0.5; printf '1\\r'; "
       "sleep 1; printf '2\\r'; sleep 1; printf '1\\r'; "
       "i=0; while [ $i -lt 30 ] && [ ! -e ended ]; do sleep 1; printf x; i=$((i+1)); done")
execute_process(
  COMMAND sh -c "(${keys}) | '${SCRIPT}' --quiet --return --command \"'${EMULATOR}' cmd /c 'chcp 850 & Varnex_data.exe'; s=\$?; touch ended; exit \$s\" /dev/null"
  WORKING_DIRECTORY ${dir}
  INPUT_FILE /dev/null
  OUTPUT_FILE ${log}
  ERROR_FILE ${log}
  RESULT_VARIABLE status
  TIMEOUT 90)
file(READ ${log} transcript)
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9]*C" " " transcript "${transcript}")
string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" transcript "${transcript}")
if(NOT transcript MATCHES "Active code page: 850")
  string(APPEND failures "dialogue: the console was not switched to code page 850:\n${transcript}\n")
endif()
if(NOT transcript MATCHES "File: Prüfung_ä.txt opened")
  string(APPEND failures "dialogue: the typed name was not opened:\n${transcript}\n")
endif()
check_outputs("dialogue in code page 850" ${dir} "Ergebnis_ä")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

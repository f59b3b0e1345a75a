# The editor harness removes the private folder that a run cut off before its
# end left behind, keeps the folder of a process that still runs, and removes
# its own when it ends; the folders' root goes with the last of them.
#   cmake -DREPLAY=<fuzz_editor_replay> -DINPUT=<corpus file> -DWORK=<dir> -P <this>
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
# A shell's own process id, which has ended once it answered.
execute_process(COMMAND sh -c "echo $$" OUTPUT_VARIABLE ended OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(root ${WORK}/tabrin-fuzz-editor-${uid})
file(MAKE_DIRECTORY ${root}/${ended}-cutoff/sub ${root}/1-running ${root}/kept)
file(WRITE ${root}/${ended}-cutoff/sub/book.tabrin "left behind")

execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${REPLAY} ${INPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the replay failed: ${status}")
endif()
file(GLOB left RELATIVE ${root} ${root}/*)
list(SORT left)
if(NOT left STREQUAL "1-running;kept")
  message(FATAL_ERROR "expected the folders 1-running and kept, found: ${left}")
endif()

file(REMOVE_RECURSE ${root}/1-running ${root}/kept)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${REPLAY} ${INPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the second replay failed: ${status}")
endif()
if(EXISTS ${root})
  message(FATAL_ERROR "the folders' root stays behind: ${root}")
endif()
file(REMOVE_RECURSE ${WORK})

# Runs one fuzz target for SECONDS from a fresh copy of its corpus in WORK:
#   cmake -DFUZZER=… -DCORPUS=… -DWORK=… -DSECONDS=… -P run_fuzzer.cmake
# Fails on any crash, leak, sanitizer report or timeout; the input that caused it is
# left in WORK/artifacts, to be added to the corpus once fixed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(COPY ${CORPUS}/ DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} ${WORK}/corpus
    -max_total_time=${SECONDS} -timeout=10 -max_len=8192 -use_value_profile=1
    -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK}/artifacts/*)
  message(FATAL_ERROR "${FUZZER} failed (${status}); inputs: ${found}")
endif()

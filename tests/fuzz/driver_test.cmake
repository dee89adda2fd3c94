# The fuzz driver's own test: each planted fault of planted_faults_fuzz.cpp,
# run once, fails the run (and the first three save their input); a fuzz run
# from a seed one byte short of a fault finds it.
# -D TARGET=<executable> -D WORK=<folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/seeds ${WORK}/corpus)

function(expect_failure input saved)
  file(WRITE ${WORK}/${input} "${input}")
  execute_process(COMMAND ${TARGET} -timeout=2 -artifact_prefix=${WORK}/${input}- ${WORK}/${input}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the planted fault `${input}` passed:\n${out}")
  endif()
  file(GLOB artifacts ${WORK}/${input}-*)
  if(saved AND NOT artifacts)
    message(FATAL_ERROR "the planted fault `${input}` saved no input:\n${out}")
  endif()
  message(STATUS "`${input}` failed the run as it should (${rc})")
endfunction()

expect_failure(overflow TRUE)
expect_failure(signed TRUE)
expect_failure(hang TRUE)
expect_failure(leak FALSE)

file(WRITE ${WORK}/seeds/seed "de")
execute_process(COMMAND ${TARGET} -max_total_time=150 -timeout=5 -seed=1 -artifact_prefix=${WORK}/found-
                        ${WORK}/corpus ${WORK}/seeds
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 240)
file(GLOB found ${WORK}/found-crash-*)
if(rc EQUAL 0 OR NOT found)
  message(FATAL_ERROR "a fuzz run from `de` did not find `deep`:\n${out}")
endif()
message(STATUS "a fuzz run from `de` found `deep`")

# The record writers given a device's frames: every container written,
# finished and read back.
wj_add_fuzzer(fuzz_record_writers SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_record_writers.cpp LIBS WJRecordFileFuzz
  CORPUS writers)

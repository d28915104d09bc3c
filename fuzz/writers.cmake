# The record writers given a device's frames: every container written,
# finished and read back.
wj_add_fuzzer(fuzz_record_writers SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_record_writers.cpp LIBS WJRecordFileFuzz
  CORPUS writers)
# The MP4 writer's timeline of a video track over a device's times and
# places, against the oracle of the timeline's test.
wj_add_fuzzer(fuzz_mp4_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mp4_timeline.cpp LIBS WJRecordFileFuzz
  CORPUS timeline)
target_include_directories(fuzz_mp4_timeline PRIVATE ${CMAKE_SOURCE_DIR}/tests/RecordFile)

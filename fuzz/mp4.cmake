# The MP4 box model's read side and the configuration record builders.
wj_add_fuzzer(fuzz_mp4_boxes SOURCES fuzz_mp4_boxes.cpp LIBS WJRecordFileFuzz CORPUS mp4)
# The MP4 reader over whole files.
wj_add_fuzzer(fuzz_mp4_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mp4_reader.cpp LIBS WJRecordFileFuzz CORPUS mp4)

wj_add_fuzzer(fuzz_avi_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_avi_reader.cpp LIBS WJRecordFileFuzz CORPUS avi)

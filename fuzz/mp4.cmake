# The MP4 box model's read side and the configuration record builders.
wj_add_fuzzer(fuzz_mp4_boxes SOURCES fuzz_mp4_boxes.cpp LIBS WJRecordFileFuzz CORPUS mp4)

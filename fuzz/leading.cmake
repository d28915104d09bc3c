# The rule that tells the pictures leading a key frame, over streams the
# input chooses, against their own answer; the decoder holder's record of
# held heads is built into the target.
wj_add_fuzzer(fuzz_leading_pictures SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_leading_pictures.cpp
  ${CMAKE_SOURCE_DIR}/Common/Decoder/HeldHeads.cpp LIBS WJRecordFileFuzz CORPUS leading)
target_include_directories(fuzz_leading_pictures PRIVATE ${CMAKE_SOURCE_DIR}/Common/Decoder
  ${CMAKE_SOURCE_DIR}/tests/kit)

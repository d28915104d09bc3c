# The rule by which a resumed download goes on after what it took, compiled
# again with coverage instrumentation; the recordings and the oracle are the
# resume rule tests' own (tests/WJNet/ResumeRuleUtil.h, frames made by the
# fake devices' library).
if(TARGET WJNetFake)
  add_library(WJFrameResumeFuzz STATIC ${CMAKE_SOURCE_DIR}/WJNet/service/FrameResume.cpp)
  target_include_directories(WJFrameResumeFuzz PUBLIC ${CMAKE_SOURCE_DIR}/WJNet ${CMAKE_SOURCE_DIR}/tests/WJNet)
  target_compile_options(WJFrameResumeFuzz PRIVATE -fsanitize=fuzzer-no-link)
  wj_add_fuzzer(fuzz_frame_resume SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_frame_resume.cpp
    LIBS WJFrameResumeFuzz WJNetFake CORPUS resume)
endif()

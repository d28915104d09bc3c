# The binary connection's decoders of request replies, compiled again with
# coverage instrumentation.
set(WJ_NET_MEDIA_DIR ${CMAKE_SOURCE_DIR}/WJNet/HttpAPI/Net/src/message)
add_library(WJNetMediaFuzz STATIC ${WJ_NET_MEDIA_DIR}/media_reply.cpp)
target_include_directories(WJNetMediaFuzz PUBLIC ${CMAKE_SOURCE_DIR}/WJNet)
target_compile_options(WJNetMediaFuzz PRIVATE -fsanitize=fuzzer-no-link)
wj_add_fuzzer(fuzz_media_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_media_reply.cpp LIBS WJNetMediaFuzz
  CORPUS media)

# The private protocol's head and envelope parsers, compiled again with
# coverage instrumentation.
find_package(OpenSSL 3 REQUIRED)
set(WJ_NET_MSG_DIR ${CMAKE_SOURCE_DIR}/WJNet/HttpAPI/Net/src/message)
add_library(WJNetMsgFuzz STATIC
  ${WJ_NET_MSG_DIR}/MsgHeadWrap.cpp
  ${WJ_NET_MSG_DIR}/MsgScrambler.cpp
  ${WJ_NET_MSG_DIR}/MsgEnvelope.cpp
  ${CMAKE_SOURCE_DIR}/WJNet/srp6/aes256_gcm.cpp)
target_include_directories(WJNetMsgFuzz PUBLIC ${CMAKE_SOURCE_DIR}/WJNet)
target_link_libraries(WJNetMsgFuzz PUBLIC OpenSSL::Crypto)
target_compile_options(WJNetMsgFuzz PRIVATE -fsanitize=fuzzer-no-link)
wj_add_fuzzer(fuzz_msg_envelope SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_msg_envelope.cpp LIBS WJNetMsgFuzz CORPUS msg)

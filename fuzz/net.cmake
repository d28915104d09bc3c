# The readers of a device's answers, compiled again with coverage
# instrumentation; the rest of the network library comes from its static
# core (whose copies of these units are then never linked).
if(TARGET WJNetCore AND TARGET WJNetFake)
  set(WJ_NET_DIR ${CMAKE_SOURCE_DIR}/WJNet)
  set(WJ_NET_SRC ${WJ_NET_DIR}/HttpAPI/Net/src)
  add_library(WJNetReadersFuzz OBJECT
    ${WJ_NET_DIR}/SyncSocket.cpp
    ${WJ_NET_DIR}/WJSyncSocketWrapper.cpp
    ${WJ_NET_SRC}/io/recv_buffer.cpp
    ${WJ_NET_SRC}/io/buffer.cpp
    ${WJ_NET_SRC}/io/json_text.cpp
    ${WJ_NET_SRC}/stream/message_codec.cpp
    ${WJ_NET_SRC}/stream/stream_session_info.cpp
    ${WJ_NET_DIR}/search/DevSearchRules.cpp
    ${WJ_NET_SRC}/message/srp_message.cpp
    ${WJ_NET_DIR}/srp6/wj_srp6_client.cpp
    ${WJ_NET_SRC}/session/check_id.cpp
    ${WJ_NET_SRC}/session/check_ddns.cpp
    ${WJ_NET_SRC}/session/check_cgi.cpp
    ${WJ_NET_DIR}/record/RecordSearchJson.cpp
    ${WJ_NET_DIR}/service/AlarmRules.cpp
    ${WJ_NET_DIR}/exchange/DevExchangeRules.cpp
    ${WJ_NET_DIR}/upgrade/UpgradeRules.cpp
    ${WJ_NET_SRC}/http/http_pipe.cpp
    ${WJ_NET_SRC}/http/http_pipe_read.cpp)
  target_link_libraries(WJNetReadersFuzz PUBLIC WJNetCore)
  target_compile_options(WJNetReadersFuzz PRIVATE -fsanitize=fuzzer-no-link)

  # Each target and its seed folder.
  foreach(pair stream_message:stream message_socket:socket srp_challenge:srp lookup_answer:lookup
          http_api_json:json upgrade_reply:upgrade http_reply:http)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 corpus)
    wj_add_fuzzer(fuzz_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp LIBS WJNetReadersFuzz
      CORPUS net/${corpus})
  endforeach()

  # Their seeds: what the fake devices write and the tests script them to answer.
  add_executable(wj_make_net_seeds ${CMAKE_CURRENT_LIST_DIR}/make_net_seeds.cpp)
  target_link_libraries(wj_make_net_seeds PRIVATE WJNetFake)
  if(WJ_BUILD_TESTS)
    add_test(NAME fuzz.net_seeds COMMAND wj_make_net_seeds ${WJ_SEED_DIR}/net)
    set_tests_properties(fuzz.net_seeds PROPERTIES FIXTURES_SETUP fuzzseeds)
  endif()
endif()

# The key of a TLS pin against what a connection reaches: the host text and
# the pin store compiled again with coverage instrumentation.
if(TARGET WJNetCore)
  add_library(WJNetPinKeyFuzz OBJECT
    ${CMAKE_SOURCE_DIR}/WJNet/HttpAPI/Net/src/http/host_text.cpp
    ${CMAKE_SOURCE_DIR}/WJNet/HttpAPI/Net/src/http/tls_pins.cpp)
  target_link_libraries(WJNetPinKeyFuzz PUBLIC WJNetCore)
  target_compile_options(WJNetPinKeyFuzz PRIVATE -fsanitize=fuzzer-no-link)
  wj_add_fuzzer(fuzz_pin_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pin_key.cpp LIBS WJNetPinKeyFuzz CORPUS pins)
endif()

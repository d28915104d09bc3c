# The frame assembly from stream packets, compiled again with coverage
# instrumentation (the packet head's reader comes from the protocol's parsers).
add_library(WJNetAssembleFuzz STATIC ${CMAKE_SOURCE_DIR}/WJNet/AssemblePack.cpp)
target_include_directories(WJNetAssembleFuzz PUBLIC ${CMAKE_SOURCE_DIR}/WJNet ${CMAKE_SOURCE_DIR}/Common/RecordFile)
target_link_libraries(WJNetAssembleFuzz PUBLIC WJNetMsgFuzz)
target_compile_options(WJNetAssembleFuzz PRIVATE -fsanitize=fuzzer-no-link)
wj_add_fuzzer(fuzz_assemble_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_assemble_pack.cpp LIBS WJNetAssembleFuzz
  CORPUS assemble)

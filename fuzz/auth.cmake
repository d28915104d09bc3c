# The HTTP authorisation's target: the computation compiled again with
# coverage instrumentation.
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED)
add_library(WJNetAuthFuzz STATIC ${CMAKE_SOURCE_DIR}/WJNet/HttpAPI/crypto/http_auth.cpp)
target_include_directories(WJNetAuthFuzz PUBLIC ${CMAKE_SOURCE_DIR}/WJNet)
target_link_libraries(WJNetAuthFuzz PUBLIC boost_net_impl Boost::headers OpenSSL::Crypto)
target_compile_options(WJNetAuthFuzz PRIVATE -fsanitize=fuzzer-no-link)
wj_add_fuzzer(fuzz_http_auth SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_auth.cpp LIBS WJNetAuthFuzz CORPUS auth)

# The GLSL view, its overlays and primitives, the PNG overlay decoder, and
# synchronous group play.
wj_add_gtest(test_shader_png SOURCES Video/test_shader_png.cpp LIBS WJPlayEngine)
wj_add_gtest(test_shader_view MEDIA SOURCES Video/test_shader_view.cpp LIBS WJPlayEngine)
wj_add_gtest(test_sync_play MEDIA TSAN SOURCES test_sync_play.cpp LIBS WJPlayEngine)
if(NOT WJ_SANITIZE MATCHES "thread")
  # The GLSL view of application type 4 through the shared library's header
  # only, in a window of the virtual display.
  find_package(X11 REQUIRED)
  add_executable(test_x11_shader_view Video/test_x11_shader_view.cpp)
  target_link_libraries(test_x11_shader_view PRIVATE WJPlay wjtestkit X11::X11 GTest::gtest GTest::gtest_main)
  wj_discover_tests(test_x11_shader_view PROPERTIES FIXTURES_REQUIRED xvfb
    RESOURCE_LOCK xvfb TIMEOUT 600 ENVIRONMENT LSAN_OPTIONS=${WJ_LSAN_OPTIONS})
endif()

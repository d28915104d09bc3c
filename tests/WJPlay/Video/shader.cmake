# The GLSL view, its overlays and primitives, the PNG overlay decoder, and
# synchronous group play.
wj_add_gtest(test_shader_png SOURCES Video/test_shader_png.cpp LIBS WJPlayEngine)
wj_add_gtest(test_shader_view MEDIA SOURCES Video/test_shader_view.cpp LIBS WJPlayEngine)
wj_add_gtest(test_sync_play MEDIA TSAN SOURCES test_sync_play.cpp LIBS WJPlayEngine)

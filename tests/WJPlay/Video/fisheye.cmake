# Fisheye dewarping: the model, matrices and meshes on the CPU, the control
# with its motion thread, and drawing into an offscreen core-profile context.
wj_add_gtest(test_fish_model SOURCES Video/test_fish_model.cpp Video/test_fish_math.cpp LIBS WJPlayEngine)
wj_add_gtest(test_fish_ctrl TSAN SOURCES Video/test_fish_ctrl.cpp LIBS WJPlayEngine)
wj_add_gtest(test_fish_render SOURCES Video/test_fish_render.cpp LIBS WJPlayEngine)
# A play instance dewarping into a real X window of the virtual display.
wj_add_gtest(test_x11_fish_view XVFB SOURCES Video/test_x11_fish_view.cpp LIBS WJPlayEngine)
# Colour bars through every view and snapshot.
wj_add_gtest(test_colour MEDIA SOURCES Video/test_colour.cpp LIBS WJPlayEngine)

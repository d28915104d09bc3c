# The MP4 container's tests.
wj_add_gtest(test_mp4_boxes MEDIA SOURCES test_mp4_boxes.cpp)
wj_add_gtest(test_mp4_config MEDIA SOURCES test_mp4_config.cpp)
wj_add_gtest(test_mp4_writer MEDIA SOURCES test_mp4_writer.cpp)
wj_add_gtest(test_mp4_engine_record MEDIA SOURCES test_mp4_engine_record.cpp LIBS WJPlayEngine)

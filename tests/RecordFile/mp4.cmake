# The MP4 container's tests.
wj_add_gtest(test_mp4_boxes MEDIA SOURCES test_mp4_boxes.cpp)
wj_add_gtest(test_mp4_config MEDIA SOURCES test_mp4_config.cpp)
wj_add_gtest(test_mp4_writer MEDIA SOURCES test_mp4_writer.cpp)
wj_add_gtest(test_mp4_engine_record MEDIA SOURCES test_mp4_engine_record.cpp LIBS WJPlayEngine)
# The MP4 reader: own files, foreign files through both readers, and play.
wj_add_gtest(test_mp4_read MEDIA SOURCES test_mp4_read.cpp LIBS WJDecoder)
wj_add_gtest(test_mp4_read_foreign MEDIA SOURCES test_mp4_read_foreign.cpp LIBS WJDecoder)
wj_add_gtest(test_mp4_read_play MEDIA SOURCES test_mp4_read_play.cpp LIBS WJPlayEngine)
wj_add_gtest(test_mp4_fragments SOURCES test_mp4_fragments.cpp)
wj_add_gtest(test_mp4_hostile SOURCES test_mp4_hostile.cpp)
wj_add_gtest(test_mp4_timeline SOURCES test_mp4_timeline.cpp)

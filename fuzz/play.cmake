# Targets of the other outside input: the shared FFmpeg reader over bytes in
# memory, the play engine's frame input, PNG overlays, and the player's
# language files and kept play list.
wj_add_fuzzer(fuzz_ffmpeg_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ffmpeg_reader.cpp
  LIBS WJRecordFileFuzz CORPUS ffmpeg)
if(TARGET WJPlay)
  wj_add_fuzzer(fuzz_play_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_play_input.cpp LIBS WJPlay CORPUS play)
  # The decoder itself is built into the target, so that the fuzzer sees its paths.
  find_package(PNG REQUIRED)
  wj_add_fuzzer(fuzz_png_overlay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_png_overlay.cpp
    ${CMAKE_SOURCE_DIR}/WJPlay/Video/shader/wj_png.cpp LIBS PNG::PNG CORPUS png)
  target_include_directories(fuzz_png_overlay PRIVATE ${CMAKE_SOURCE_DIR}/WJPlay/Video/shader
    ${CMAKE_SOURCE_DIR}/Common/Decoder ${CMAKE_SOURCE_DIR}/Common/RecordFile)
endif()
if(TARGET WJPlayerCore)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  wj_add_fuzzer(fuzz_language_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_language_xml.cpp
    ${CMAKE_SOURCE_DIR}/player/language/XmlLanguage.cpp ${CMAKE_SOURCE_DIR}/player/startup/PlayerLog.cpp
    LIBS Qt5::Core CORPUS xml)
  target_include_directories(fuzz_language_xml PRIVATE ${CMAKE_SOURCE_DIR}/player/language
    ${CMAKE_SOURCE_DIR}/player/startup)
  wj_add_fuzzer(fuzz_kept_play_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_kept_play_list.cpp
    ${CMAKE_SOURCE_DIR}/player/playlist/KeptPlayList.cpp LIBS Qt5::Core CORPUS keptlist)
  target_include_directories(fuzz_kept_play_list PRIVATE ${CMAKE_SOURCE_DIR}/player/playlist)
endif()

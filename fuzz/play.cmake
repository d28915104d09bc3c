# Targets of the other outside input: the shared FFmpeg reader over bytes in
# memory, the play engine's frame input and sound frames, PNG overlays, and
# the player's language files and kept play list.
wj_add_fuzzer(fuzz_ffmpeg_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ffmpeg_reader.cpp
  LIBS WJRecordFileFuzz CORPUS ffmpeg)
if(TARGET WJPlay)
  # The frame input runs through the engine and its decoders: both compiled
  # again with coverage instrumentation, the library's interface built into
  # the target. The engine's imported libraries are found again here (they
  # are seen only in the folder that found them).
  find_package(PNG REQUIRED)
  pkg_check_modules(SOUND REQUIRED IMPORTED_TARGET libpulse spandsp)
  wj_fuzz_copy(WJDecoderFuzz WJDecoder)
  wj_fuzz_copy(WJPlayEngineFuzz WJPlayEngine WJDecoder WJDecoderFuzz)
  wj_add_fuzzer(fuzz_play_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_play_input.cpp
    ${CMAKE_SOURCE_DIR}/WJPlay/WJPlayLib.cpp LIBS WJPlayEngineFuzz CORPUS play)
  # The sound frames of a live view and of two-way talk, seeded with G.711
  # and G.726 frames made from the media fixtures.
  wj_add_fuzzer(fuzz_play_sound SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_play_sound.cpp
    LIBS WJPlayEngineFuzz CORPUS sound)
  if(WJ_BUILD_TESTS)
    add_executable(wj_make_sound_seeds ${CMAKE_CURRENT_LIST_DIR}/make_sound_seeds.cpp)
    target_link_libraries(wj_make_sound_seeds PRIVATE wjtestkit)
    add_test(NAME fuzz.sound_seeds COMMAND wj_make_sound_seeds ${CMAKE_BINARY_DIR}/fixtures ${WJ_SEED_DIR}/sound)
    set_tests_properties(fuzz.sound_seeds PROPERTIES FIXTURES_SETUP fuzzseeds FIXTURES_REQUIRED media)
  endif()
  # The decoder itself is built into the target, so that the fuzzer sees its paths.
  wj_add_fuzzer(fuzz_png_overlay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_png_overlay.cpp
    ${CMAKE_SOURCE_DIR}/WJPlay/Video/shader/wj_png.cpp LIBS PNG::PNG CORPUS png)
  target_include_directories(fuzz_png_overlay PRIVATE ${CMAKE_SOURCE_DIR}/WJPlay/Video/shader
    ${CMAKE_SOURCE_DIR}/Common/Decoder ${CMAKE_SOURCE_DIR}/Common/RecordFile)
endif()
if(TARGET WJPlayerCore)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  wj_add_fuzzer(fuzz_language_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_language_xml.cpp
    ${CMAKE_SOURCE_DIR}/player/language/XmlLanguage.cpp ${CMAKE_SOURCE_DIR}/player/startup/PlayerLog.cpp
    LIBS Qt5::Core WJPlayerEnglish CORPUS xml)
  target_include_directories(fuzz_language_xml PRIVATE ${CMAKE_SOURCE_DIR}/player/language
    ${CMAKE_SOURCE_DIR}/player/startup)
  wj_add_fuzzer(fuzz_kept_play_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_kept_play_list.cpp
    ${CMAKE_SOURCE_DIR}/player/playlist/KeptPlayList.cpp LIBS Qt5::Core CORPUS keptlist)
  target_include_directories(fuzz_kept_play_list PRIVATE ${CMAKE_SOURCE_DIR}/player/playlist)
endif()

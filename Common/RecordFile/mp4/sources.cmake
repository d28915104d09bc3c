# The MP4 container: box model, configuration records, writer, reader and record file.
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET GLOBAL spandsp)
set(WJ_MP4_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WJ_MP4_SOURCES
  ${WJ_MP4_DIR}/src/mp4file.cpp
  ${WJ_MP4_DIR}/src/atom_basic.cpp
  ${WJ_MP4_DIR}/src/atom_walk.cpp
  ${WJ_MP4_DIR}/src/atom_trak.cpp
  ${WJ_MP4_DIR}/src/atom_header_boxes.cpp
  ${WJ_MP4_DIR}/src/atom_sample_entries.cpp
  ${WJ_MP4_DIR}/src/atom_sample_tables.cpp
  ${WJ_MP4_DIR}/src/atom_free.cpp
  ${WJ_MP4_DIR}/src/wj_extra_data_h264.cpp
  ${WJ_MP4_DIR}/src/wj_extra_data_h265.cpp
  ${WJ_MP4_DIR}/src/mp4_muxer.cpp
  ${WJ_MP4_DIR}/src/mp4_picture_order.cpp
  ${WJ_MP4_DIR}/src/mp4_timeline.cpp
  ${WJ_MP4_DIR}/src/mp4_nal_units.cpp
  ${WJ_MP4_DIR}/src/mp4_fragments.cpp
  ${WJ_MP4_DIR}/src/mp4_recovery.cpp
  ${WJ_MP4_DIR}/src/mp4_demuxer.cpp
  ${WJ_MP4_DIR}/../WJMP4RecordFile.cpp)
# Reading falls back to the FFmpeg reader shared with the AVI container.
set(WJ_MP4_LINK PkgConfig::SPANDSP PkgConfig::FFMPEG WJDecoder)

# The AVI container: the AVI functions, the record file, and the FFmpeg reader
# it shares with the MP4 container. The reader asks the decoders' library
# whether FFmpeg has been started.
list(APPEND WJ_AVI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/wj_avi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../WJAVIRecordFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../FFmpegRecordReader.cpp)
list(APPEND WJ_AVI_LINK PkgConfig::FFMPEG WJDecoder)

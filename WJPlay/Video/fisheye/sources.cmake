# Fisheye dewarping: the model and correction, meshes, programs and drawing,
# the control with its motion thread, and the fisheye view of CSafariRender.
set(WJ_PLAY_FISHEYE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishMath.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishPipeline.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishCommonGL.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishMesh.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishShader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishRender.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishCorrect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishEyeCtrl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishEyeApi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishEyeAppleRenderImplView.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/fisheye/FishMacStage.cpp)
set(WJ_PLAY_FISHEYE_LINK "")

# The GLSL view of application type 4 with its overlays and primitives, the
# PNG overlay decoder, and synchronous group play.
find_package(PNG REQUIRED)
set(WJ_PLAY_SHADER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/shader/wj_png.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/shader/wj_texture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/shader/wj_shader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/shader/MacRenderImplView.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Video/shader/AppleRender.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PlayInstance/SyncPlay.cpp)
set(WJ_PLAY_SHADER_LINK PNG::PNG)

# On-screen texts: FreeType with fontconfig.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
add_library(WJTextRaster STATIC ${CMAKE_CURRENT_LIST_DIR}/TextRaster.cpp)
target_include_directories(WJTextRaster PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(WJTextRaster PUBLIC PkgConfig::FREETYPE Threads::Threads)

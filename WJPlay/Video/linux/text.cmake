# On-screen texts: FreeType with fontconfig. The prefix is not FREETYPE: X11's
# find module looks for FreeType too and its FREETYPE_INCLUDE_DIRS would hide
# the cached pkg-config result on every configure but the first.
pkg_check_modules(WJ_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
add_library(WJTextRaster STATIC ${CMAKE_CURRENT_LIST_DIR}/TextRaster.cpp)
target_include_directories(WJTextRaster PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(WJTextRaster PUBLIC PkgConfig::WJ_FONTS Threads::Threads)

# Fisheye dewarping: frame time of four views from a 1920x1920 picture, and
# the mesh and program set-up of a correction object.
wj_add_bench(bench_fisheye SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fisheye.cpp LIBS WJPlayEngine)

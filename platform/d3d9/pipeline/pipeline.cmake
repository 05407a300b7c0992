# The virtual GPU: sources compiled into pd_d3d9 (platform/d3d9/CMakeLists.txt includes this
# file) and the pipeline's own tests.
set(PD_PIPELINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Pipeline.cpp
)

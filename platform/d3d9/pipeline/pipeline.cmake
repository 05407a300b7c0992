# The virtual GPU: sources compiled into pd_d3d9 (platform/d3d9/CMakeLists.txt includes this
# file) and the pipeline's own tests.
set(PD_PIPELINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VertexFetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FixedFunctionVertex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Clipper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Rasterizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlockRows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FixedFunctionPixel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PointBlocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PointRects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PassingTexels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiffuseBlocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputMerger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LaneLoops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShaderDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShaderInterpreter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShaderLanePlan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Workers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simd/Dispatch.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/simd/simd.cmake)
list(APPEND PD_PIPELINE_SOURCES ${PD_SIMD_OBJECTS})

pd_add_test(d3d9_pipeline_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RasterizerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VertexFetchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipperTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FixedFunctionPixelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputMergerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShaderInterpreterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipelineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FixedFunctionVertexTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SamplerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipelineDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simd/DispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PathsTest.cpp
  LIBS pd_d3d9)
if(TARGET d3d9_pipeline_test)
  # GCC 12 reports a false -Wrestrict inside std::string concatenation (GCC bug 105329).
  target_compile_options(d3d9_pipeline_test PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(PD_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    # Built as the AVX2 kernel set is; the tests call it only where the processor has AVX2.
    set(avx2_support ${CMAKE_CURRENT_LIST_DIR}/QuadVectorsAvx2TestSupport.cpp)
    target_sources(d3d9_pipeline_test PRIVATE ${avx2_support})
    set_source_files_properties(${avx2_support} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
  endif()
endif()

# The processor boundary: each kernel source is compiled once per instruction set, into an
# object library of its own with that set's flags and namespace (simd/Kernels.h). The plain set
# is always built; PD_SIMD=OFF builds nothing else.
set(PD_SIMD_KERNEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RasterKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlockRowKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClipKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VertexKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LaneKernels.cpp
)
# Kernels with no plain form: the plain set leaves them out.
set(PD_SIMD_VECTOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ShaderLaneOps.cpp
)

# Block kernels that only the AVX2 set has.
set(PD_SIMD_AVX2_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DiffuseBlockKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PointBlockKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SamplerKernels.cpp
)

# pd_simd_kernels(<set> <level> <sources> <flags...>)
function(pd_simd_kernels set level sources)
  add_library(pd_d3d9_simd_${set} OBJECT ${sources})
  target_include_directories(pd_d3d9_simd_${set} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(pd_d3d9_simd_${set} PRIVATE
    PD_SIMD=$<BOOL:${PD_SIMD}> PD_SIMD_LEVEL=${level} PD_SIMD_NS=${set})
  target_compile_options(pd_d3d9_simd_${set} PRIVATE -Wundef ${ARGN})
  # The shader headers come from pd_d3d9_shader and pd_win32.
  target_link_libraries(pd_d3d9_simd_${set} PRIVATE pd_win32 pd_d3d9_shader)
endfunction()

set(PD_SIMD_SETS plain)
pd_simd_kernels(plain 0 "${PD_SIMD_KERNEL_SOURCES}")
if(PD_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # GCC and Clang note that 32-byte vectors pass differently without AVX; in this set they
  # only pass between its own functions, all compiled alike.
  pd_simd_kernels(sse2 1 "${PD_SIMD_KERNEL_SOURCES};${PD_SIMD_VECTOR_SOURCES}" -Wno-psabi)
  pd_simd_kernels(avx2 2
    "${PD_SIMD_KERNEL_SOURCES};${PD_SIMD_VECTOR_SOURCES};${PD_SIMD_AVX2_SOURCES}" -mavx2 -mfma)
  list(APPEND PD_SIMD_SETS sse2 avx2)
endif()

set(PD_SIMD_OBJECTS "")
foreach(set ${PD_SIMD_SETS})
  list(APPEND PD_SIMD_OBJECTS $<TARGET_OBJECTS:pd_d3d9_simd_${set}>)
endforeach()

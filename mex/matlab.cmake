# Pelkrand.mexa64 built against MATLAB's own headers and libraries, when CMake
# finds a MATLAB installation (set Matlab_ROOT_DIR to point at one). It lands in
# its own folder with the toolbox's .m files; the stand-in build above stays, since
# the gateway tests load that one. The separate-complex API with 64-bit indices
# (R2017b) binds mxGetIr, mxGetJc and mxCreateSparse at interface version 7.3.

if(PELKRAND_SANITIZE OR PELKRAND_THREAD_SANITIZE)
  return()
endif()

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(NOT Matlab_FOUND)
  message(STATUS "MATLAB module: MATLAB not found, only the stand-in Pelkrand.mexa64 "
                 "is built (set Matlab_ROOT_DIR to build against MATLAB)")
  return()
endif()

set(PELKRAND_MATLAB_DIR ${PROJECT_BINARY_DIR}/matlab)
# MATLAB's own version script exports mexFunction and the API version symbol.
matlab_add_mex(NAME Pelkrand_matlab MODULE R2017b
  SRC Pelkrand.cpp
  OUTPUT_NAME Pelkrand
  LINK_TO pelkrand_kernel)
target_compile_options(Pelkrand_matlab PRIVATE ${PELKRAND_WARNINGS})
set_target_properties(Pelkrand_matlab PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${PELKRAND_MATLAB_DIR})

pelkrand_toolbox_beside(Pelkrand_matlab ${PELKRAND_MATLAB_DIR})

message(STATUS "MATLAB module: ${PELKRAND_MATLAB_DIR}/Pelkrand.${Matlab_MEX_EXTENSION} "
               "(MATLAB ${Matlab_VERSION_STRING} in ${Matlab_ROOT_DIR})")

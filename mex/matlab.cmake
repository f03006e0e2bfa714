# The modules built against MATLAB's own headers and libraries, when CMake finds a
# MATLAB installation (set Matlab_ROOT_DIR to point at one). They land in their own
# folder with the toolbox's .m files; the stand-in builds above stay, since the
# gateway tests load those. The separate-complex API with 64-bit indices
# (R2017b) binds mxGetIr, mxGetJc and mxCreateSparse at interface version 7.3.

if(PELKRAND_SANITIZE OR PELKRAND_THREAD_SANITIZE)
  return()
endif()

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(NOT Matlab_FOUND)
  message(STATUS "MATLAB modules: MATLAB not found, only the stand-in .mexa64 modules "
                 "are built (set Matlab_ROOT_DIR to build against MATLAB)")
  return()
endif()

set(PELKRAND_MATLAB_DIR ${PROJECT_BINARY_DIR}/matlab)
# MATLAB's own version script exports mexFunction and the API version symbol.
foreach(_module IN LISTS PELKRAND_MODULES)
  matlab_add_mex(NAME ${_module}_matlab MODULE R2017b
    SRC ${_module}.cpp
    OUTPUT_NAME ${_module}
    LINK_TO pelkrand_frontend)
  target_compile_options(${_module}_matlab PRIVATE ${PELKRAND_WARNINGS})
  set_target_properties(${_module}_matlab PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    LIBRARY_OUTPUT_DIRECTORY ${PELKRAND_MATLAB_DIR})
endforeach()

pelkrand_toolbox_beside(matlab ${PELKRAND_MATLAB_DIR})

list(JOIN PELKRAND_MODULES ".${Matlab_MEX_EXTENSION}, " _matlab_modules)
message(STATUS "MATLAB modules: ${_matlab_modules}.${Matlab_MEX_EXTENSION} in ${PELKRAND_MATLAB_DIR} "
               "(MATLAB ${Matlab_VERSION_STRING} in ${Matlab_ROOT_DIR})")

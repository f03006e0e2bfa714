# Pelkrand.mex and PelkrandOrdered.mex for GNU Octave: each gateway source built a
# second time, against Octave's own mex.h, found through mkoctfile. Octave binds the
# plain mx/mex names and resolves them when it loads a module, so, as with
# `mkoctfile --mex`, none of Octave's libraries is linked here. The modules land in
# their own folder with the toolbox's .m files beside them, so that addpath() picks
# them and not the .mexa64.
#
# Sets PELKRAND_OCTAVE_CLI (the interpreter that runs the tests and examples) and
# defines the targets Pelkrand_octave and PelkrandOrdered_octave when Octave is found.

if(PELKRAND_SANITIZE OR PELKRAND_THREAD_SANITIZE)
  # An instrumented module cannot be loaded into an uninstrumented octave.
  message(STATUS "Octave module: not built in sanitizer builds")
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Octave module: not built when cross-compiling or emulating")
  return()
endif()

find_program(PELKRAND_MKOCTFILE mkoctfile DOC "Octave's mkoctfile")
find_program(PELKRAND_OCTAVE_CLI octave-cli DOC "Octave's command-line interpreter")
if(NOT PELKRAND_MKOCTFILE)
  message(WARNING "Octave module: mkoctfile not found, Pelkrand.mex is not built and "
                  "the Octave tests are skipped (Debian: apt-get install octave liboctave-dev)")
  return()
endif()

execute_process(COMMAND ${PELKRAND_MKOCTFILE} -p INCFLAGS
                OUTPUT_VARIABLE _octave_incflags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _octave_rc ERROR_QUIET)
execute_process(COMMAND ${PELKRAND_MKOCTFILE} -p OCTAVE_VERSION
                OUTPUT_VARIABLE _octave_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(_octave_include_dirs "")
separate_arguments(_octave_incflags UNIX_COMMAND "${_octave_incflags}")
foreach(_flag IN LISTS _octave_incflags)
  if(_flag MATCHES "^-I(.+)$")
    list(APPEND _octave_include_dirs "${CMAKE_MATCH_1}")
  endif()
endforeach()
find_path(PELKRAND_OCTAVE_MEX_H_DIR mex.h PATHS ${_octave_include_dirs} NO_DEFAULT_PATH)
if(NOT _octave_rc EQUAL 0 OR NOT PELKRAND_OCTAVE_MEX_H_DIR)
  message(WARNING "Octave module: ${PELKRAND_MKOCTFILE} names no include directory with "
                  "mex.h, Pelkrand.mex is not built")
  return()
endif()

set(PELKRAND_OCTAVE_DIR ${PROJECT_BINARY_DIR}/octave)
foreach(_module IN LISTS PELKRAND_MODULES)
  add_library(${_module}_octave MODULE ${_module}.cpp)
  target_link_libraries(${_module}_octave PRIVATE pelkrand_frontend)
  # Octave's headers only: the stand-in's folder must not be on this include path.
  target_include_directories(${_module}_octave SYSTEM PRIVATE ${_octave_include_dirs})
  target_compile_options(${_module}_octave PRIVATE ${PELKRAND_STRICT_WARNINGS})
  set_target_properties(${_module}_octave PROPERTIES
    OUTPUT_NAME ${_module}
    PREFIX ""
    SUFFIX ".mex"
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PELKRAND_OCTAVE_DIR})
  if(NOT WIN32 AND NOT APPLE)
    # ELF only: on Windows mexFunction's dllexport in the source is the one export.
    target_link_options(${_module}_octave PRIVATE
      -Wl,-Bsymbolic
      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
    set_property(TARGET ${_module}_octave APPEND PROPERTY
      LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  endif()
endforeach()

# PelkrandOrderedOct.oct: PelkrandOrdered's call on Octave's own sparse matrices,
# which the toolbox prefers in Octave: the factor is read and Σ written where Octave
# holds them, where a MEX module's arguments and result are copied. As with
# `mkoctfile`, Octave's libraries are named for the loader; their symbols are
# Octave's own, resolved against the running interpreter.
add_library(PelkrandOrderedOct_octave MODULE PelkrandOrderedOct.cpp)
target_link_libraries(PelkrandOrderedOct_octave PRIVATE pelkrand_frontend)
target_include_directories(PelkrandOrderedOct_octave SYSTEM PRIVATE ${_octave_include_dirs})
target_compile_options(PelkrandOrderedOct_octave PRIVATE ${PELKRAND_STRICT_WARNINGS})
set_target_properties(PelkrandOrderedOct_octave PROPERTIES
  OUTPUT_NAME PelkrandOrderedOct
  PREFIX ""
  SUFFIX ".oct"
  POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${PELKRAND_OCTAVE_DIR})
if(NOT WIN32 AND NOT APPLE)
  # Octave's DEFUN_DLD marks no visibility: the version script names the one export.
  target_link_options(PelkrandOrderedOct_octave PRIVATE
    -Wl,-Bsymbolic
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/oct_exports.map)
  set_property(TARGET PelkrandOrderedOct_octave APPEND PROPERTY
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/oct_exports.map)
endif()

pelkrand_toolbox_beside(octave ${PELKRAND_OCTAVE_DIR})
add_dependencies(PelkrandOrderedOct_octave octave_toolbox)

if(PELKRAND_OCTAVE_CLI)
  # Builds the module and runs the GMRF example; its picture lands beside the module.
  # CHOLMOD's OpenMP regions on one thread, as the README advises for chol.
  add_custom_target(octave_example
    COMMAND ${CMAKE_COMMAND} -E env OMP_MAX_ACTIVE_LEVELS=0 ${PELKRAND_OCTAVE_CLI} --no-gui --norc --quiet --no-history --no-window-system --eval
            "addpath('${PELKRAND_OCTAVE_DIR}'); run('${PROJECT_SOURCE_DIR}/examples/gmrf_variances.m')"
    DEPENDS Pelkrand_octave PelkrandOrdered_octave PelkrandOrderedOct_octave
    USES_TERMINAL VERBATIM
    COMMENT "Marginal variances of a GMRF in Octave")
endif()

list(JOIN PELKRAND_MODULES ".mex, " _octave_modules)
message(STATUS "Octave modules: ${_octave_modules}.mex, PelkrandOrderedOct.oct in ${PELKRAND_OCTAVE_DIR} "
               "(Octave ${_octave_version}, headers in ${PELKRAND_OCTAVE_MEX_H_DIR})")

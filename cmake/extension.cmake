# What the engine's extension module and the tests' sample family share: the language
# level, the build type, Python, nanobind and NumPy's headers, and the compile options
# (warnings, optimisation, the sanitizers) that tamblix_extension_options applies.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

option(TAMBLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

find_package(Python 3.11 COMPONENTS Interpreter Development.Module REQUIRED)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -m nanobind --cmake_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE OUTPUT_VARIABLE nanobind_ROOT)
find_package(nanobind CONFIG REQUIRED)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c "import numpy; print(numpy.get_include())"
  OUTPUT_STRIP_TRAILING_WHITESPACE OUTPUT_VARIABLE NUMPY_INCLUDE_DIR)

set(TAMBLIX_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../src")

# One optimisation level on each compile line.  The build type's flags lose theirs
# (CMake's Release -O3, RelWithDebInfo -O2, MinSizeRel -Os), and
# tamblix_extension_options gives the build's level (-O2 for Release) to nanobind's
# library and to every source file that does not name a level of its own in its
# COMPILE_OPTIONS (the fused loops take -O3).
string(TOUPPER "${CMAKE_BUILD_TYPE}" TAMBLIX_BUILD_TYPE)
string(REGEX MATCH "-O[0-9s]" TAMBLIX_OPTIMIZATION "${CMAKE_CXX_FLAGS_${TAMBLIX_BUILD_TYPE}}")
string(REGEX REPLACE " *-O[0-9s]" "" CMAKE_CXX_FLAGS_${TAMBLIX_BUILD_TYPE}
                     "${CMAKE_CXX_FLAGS_${TAMBLIX_BUILD_TYPE}}")
if(TAMBLIX_BUILD_TYPE STREQUAL "RELEASE")
  set(TAMBLIX_OPTIMIZATION -O2)
endif()

# Call it after the target's source files have their own COMPILE_OPTIONS.
function(tamblix_extension_options target)
  target_include_directories(${target} PRIVATE "${TAMBLIX_SOURCE_DIR}" "${NUMPY_INCLUDE_DIR}")
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Each function starts a cache line of its own, so that code added, grown or removed
  # elsewhere moves none of a function's branches and loops within the lines and fetch
  # blocks that hold them (the compilers' 16 bytes left the per-call path of a short
  # formula some hundredths faster or slower with where it landed).
  target_compile_options(${target} PRIVATE -falign-functions=64)
  target_compile_options(nanobind-static PRIVATE -falign-functions=64)
  if(TAMBLIX_OPTIMIZATION)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      get_source_file_property(options "${source}" COMPILE_OPTIONS)
      if(NOT options MATCHES "(^|;)-O")
        set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${TAMBLIX_OPTIMIZATION})
      endif()
    endforeach()
    target_compile_options(nanobind-static PRIVATE ${TAMBLIX_OPTIMIZATION})
  endif()
  if(TAMBLIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -g)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

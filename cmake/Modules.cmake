# Helpers shared by every module's CMakeLists.txt.
#
#   tavrin_module(<target> SOURCES a.cpp b.cpp DEPS other_target ...)
#     A static library named after the module directory (slashes become
#     underscores: Quarn/security -> Quarn_security), rooted includes.
#
#   tavrin_tests(<name> SOURCES t.cpp ... DEPS target ...)
#     One GoogleTest executable per tests/ directory, registered with CTest,
#     linked with the shared test support (test-support/, target test_support).

# What every user of a module library gets: includes rooted at the
# repository (in an installed package, at include/tavrin, see
# cmake/Install.cmake) and C++20.
function(_tavrin_module_usage target)
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_features(${target} ${scope} cxx_std_20)
endfunction()

function(tavrin_module target)
  cmake_parse_arguments(ARG "ASIO" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  _tavrin_module_usage(${target})
endfunction()

function(tavrin_tests name)
  if(NOT TAVRIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test executable may use the shared test support (test-support/).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Test code builds unoptimised: most of a test unit's compile time goes
  # into optimising its coroutine bodies, which run once. The libraries
  # under test keep the build type's optimisation.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

#   tavrin_glob_module(<target> DEPS ... [TEST_DEPS ...] [SUBDIRS ...])
#     The usual form of a module: every *.cpp of the directory and of its
#     detail/ subdirectory makes the static library, and every *.cpp of
#     tests/ makes <target>_tests. New files need no CMake edit (re-run
#     configure). SUBDIRS names further source directories of the same
#     library (each with its own detail/). DEPS name the modules whose
#     headers this one includes; links form no cycle (a value two modules
#     need lives in the lower one), which the CTest test module_dependencies
#     checks (cmake/ModuleGraph.cmake).
function(tavrin_glob_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
  if(TAVRIN_QUARN_LIBRARY)
    # A Quarn subdirectory: Quarn/CMakeLists.txt builds its sources and tests.
    message(WARNING "${target}: Quarn's subdirectories make one library, Quarn; "
                    "drop this tavrin_glob_module() and declare what Quarn links in Quarn/CMakeLists.txt")
    return()
  endif()
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
  foreach(subdir IN LISTS ARG_SUBDIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${subdir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${subdir}/detail/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  _tavrin_module_usage(${target})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    tavrin_tests(${target}_tests SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS})
  endif()
endfunction()

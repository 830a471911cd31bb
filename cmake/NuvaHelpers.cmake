# Helpers shared by the subsystem CMakeLists files.

# nuva_static_library(<target> <source folder> [PUBLIC_INCLUDE <dir>...] [LINK <lib>...])
# A static, position-independent library built from every .cpp/.c file in the folder.
function(nuva_static_library target srcdir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_INCLUDE;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${srcdir}/*.cpp ${srcdir}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# nuva_gtest(<target> [LINK <lib>...])
# One GoogleTest program from every .cpp in the calling folder; each test case is
# registered with CTest.
function(nuva_gtest target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE NUVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               NUVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Under a user-mode emulator (cross-builds) the tests run many times slower.
  set(timeout 300)
  set(discovery 60)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(timeout 3000)
    set(discovery 600)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery}
                       PROPERTIES TIMEOUT ${timeout})
endfunction()

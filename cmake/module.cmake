# project_module(<target> [LIBS <lib>...] [TEST_LIBS <lib>...] [OWN_TEST_MAIN])
#
# Builds the sources of the calling folder into the static library <target>:
# every .cpp except main.cpp and the *_test.cpp files. The *_test.cpp files
# become one GoogleTest program, <target>_test, registered with CTest.
# OWN_TEST_MAIN leaves main() to the tests (for tests that need a
# QApplication); otherwise gtest_main supplies it.
function(project_module target)
  cmake_parse_arguments(M "OWN_TEST_MAIN" "" "LIBS;TEST_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  list(REMOVE_ITEM srcs ${dir}/main.cpp ${tests})

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_LIBS})
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${M_TEST_LIBS} GTest::gmock)
    if(M_OWN_TEST_MAIN)
      target_link_libraries(${target}_test PRIVATE GTest::gtest)
    else()
      target_link_libraries(${target}_test PRIVATE GTest::gtest_main)
    endif()
    gtest_discover_tests(${target}_test
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endfunction()

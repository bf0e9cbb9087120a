# Test helpers shared by every area.
#
# pelu_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [NETNS] [TIMEOUT <s>] [LABELS <l...>])
#   A GoogleTest executable registered with CTest as one test. NETNS runs it inside a fresh
#   network namespace (scripts/netns.sh), for anything that listens, connects or multicasts.
# pelu_add_qmltest(<name> SOURCES <files...> QML_DIR <dir> [LIBS <targets...>] [NETNS])
#   A Qt Quick Test executable over the tst_*.qml files in QML_DIR, run on the offscreen platform.

find_package(GTest REQUIRED)

set(PELU_NETNS ${CMAKE_CURRENT_LIST_DIR}/../scripts/netns.sh)

# Registers the executable `name` with CTest (inside a network namespace when `netns` is set);
# further arguments go to the executable.
function(_pelu_register_test name netns timeout environment)
  set(cmd $<TARGET_FILE:${name}> ${ARGN})
  if(netns)
    list(PREPEND cmd ${PELU_NETNS})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${environment}")
endfunction()

function(pelu_add_gtest name)
  cmake_parse_arguments(ARG "NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PELU_TEST_SUPPORT_DIR})
  _pelu_register_test(${name} "${ARG_NETNS}" "${ARG_TIMEOUT}"
    "QT_QPA_PLATFORM=offscreen;PELU_SOURCE_ROOT=${PROJECT_SOURCE_DIR};PELU_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

function(pelu_add_qmltest name)
  cmake_parse_arguments(ARG "NETNS" "QML_DIR;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::QuickTest Qt6::Quick Qt6::Qml ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PELU_TEST_SUPPORT_DIR})
  target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${ARG_QML_DIR}")
  _pelu_register_test(${name} "${ARG_NETNS}" "${ARG_TIMEOUT}"
    "QT_QPA_PLATFORM=offscreen;QT_QUICK_CONTROLS_STYLE=Basic;PELU_SOURCE_ROOT=${PROJECT_SOURCE_DIR}"
    -input ${ARG_QML_DIR})
endfunction()

# Shared test helpers (tests/support) are visible to every test executable.
set(PELU_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)

# pelu_add_sanitized_tests_target(<regex>)
#   Once every test is added: the target pelu_sanitized_tests builds the executable of each test
#   whose name matches <regex>, the pattern `make asan` then runs with ctest -R, so that every
#   test it runs is built. A matching test without a target of its own name stops the configure
#   step.
function(pelu_add_sanitized_tests_target regex)
  add_custom_target(pelu_sanitized_tests)
  set(pending "${PROJECT_SOURCE_DIR}")
  set(missing)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirectories})
    get_property(tests DIRECTORY "${dir}" PROPERTY TESTS)
    foreach(test IN LISTS tests)
      if(test MATCHES "${regex}")
        if(TARGET ${test})
          add_dependencies(pelu_sanitized_tests ${test})
        else()
          list(APPEND missing ${test})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(FATAL_ERROR "Tests matching the sanitizer pattern have no target of their name: ${missing}")
  endif()
endfunction()

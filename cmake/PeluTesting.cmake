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

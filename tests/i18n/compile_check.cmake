# Builds each compile-check target of the typed text accessors: "valid" must build, the others
# must fail with the compiler naming the fault.
#   cmake -DBUILD_DIR=<dir> -P compile_check.cmake
set(cases
  "valid|"
  "wrong_key|acceptd"
  "wrong_argument|nmae"
  "missing_argument|cannot convert"
  "text_for_count|cannot convert"
)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(LENGTH parts n)
  set(expected "")
  if(n GREATER 1)
    list(GET parts 1 expected)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target i18n_compile_check_${name}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(name STREQUAL "valid")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the valid form does not build:\n${output}")
    endif()
  else()
    if(result EQUAL 0)
      message(FATAL_ERROR "${name} compiled but must not")
    endif()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} failed without naming '${expected}':\n${output}")
    endif()
  endif()
  message(STATUS "${name}: as expected")
endforeach()

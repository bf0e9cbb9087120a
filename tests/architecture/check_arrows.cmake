# Configures a copy of fixture/ once per case and checks that the layer check lets the tree
# through, or stops the configure step with the message the case expects.
# cmake -DPELU_ARCH_CHECK=<PeluArchitectureCheck.cmake> -DWORK_DIR=<dir> -DGENERATOR=<name> -P check_arrows.cmake

set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
set(failures "")

# arrow_case(<name> EXPECT <text...> [WRITE|APPEND <file> <text>]...): EXPECT nothing to pass.
function(arrow_case name)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(COPY ${fixture}/ DESTINATION ${dir})
  set(expect "")
  set(mode EXPECT)
  set(step "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "EXPECT" OR arg STREQUAL "WRITE" OR arg STREQUAL "APPEND")
      set(mode ${arg})
      set(step "")
    elseif(mode STREQUAL "EXPECT")
      list(APPEND expect "${arg}")
    elseif(step STREQUAL "")
      set(step "${arg}")
    else()
      file(${mode} ${dir}/${step} "${arg}")
      set(step "")
    endif()
  endforeach()

  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR} -DPELU_ARCH_CHECK=${PELU_ARCH_CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The message wraps its first line only; the arrows and their evidence stay whole.
  set(text "${out}${err}")
  set(problem "")
  if(NOT expect AND NOT result EQUAL 0)
    set(problem "refused a tree that follows its table")
  elseif(expect AND result EQUAL 0)
    set(problem "let the tree through")
  endif()
  foreach(line IN LISTS expect)
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1 AND problem STREQUAL "")
      set(problem "did not say: ${line}")
    endif()
  endforeach()
  if(problem STREQUAL "")
    message(STATUS "${name}: as expected")
  else()
    set_property(GLOBAL APPEND PROPERTY ARROW_FAILURES "${name}: the check ${problem}\n${text}")
  endif()
endfunction()

arrow_case(follows_table)

arrow_case(private_link_back_up
  EXPECT "base -> mid runs back up (mid lies above base)" "target base links mid"
  APPEND base/CMakeLists.txt "target_link_libraries(base PRIVATE mid)\n")

arrow_case(interface_link_back_up
  EXPECT "base -> top runs back up (top lies above base)" "target base links top"
  APPEND base/CMakeLists.txt "target_link_libraries(base INTERFACE $<BUILD_INTERFACE:top>)\n")

arrow_case(include_back_up
  EXPECT "base -> kit runs back up (kit lies above base)" "base/extra.h includes \"kit/kit.h\""
  WRITE base/extra.h "#pragma once\n#include \"kit/kit.h\"\n")

arrow_case(qml_import_back_up
  EXPECT "base -> mid runs back up (mid lies above base)" "base/Base.qml imports Fix.Mid"
  WRITE base/Base.qml "import QtQuick\nimport Fix.Mid\n\nItem {}\n")

# The QML of an area imports no module above it, as its C++ includes no header of one: not
# in a file, nor among the imports its module declares.
arrow_case(include_of_area_above
  EXPECT "mid -> kit runs back up (kit lies above mid)" "mid/extra.c includes \"kit/kit.h\""
  WRITE mid/extra.c "#include \"kit/kit.h\"\n")

arrow_case(qml_import_of_area_above
  EXPECT "mid -> kit runs back up (kit lies above mid)" "mid/Mid.qml imports Fix.Kit"
  WRITE mid/Mid.qml "import QtQuick\nimport Fix.Kit\n\nItem {}\n")

arrow_case(declared_qml_import_of_area_above
  EXPECT "mid -> kit runs back up (kit lies above mid)" "QML module of mid imports Fix.Kit"
  APPEND mid/CMakeLists.txt "set_target_properties(mid PROPERTIES QT_QML_MODULE_IMPORTS Fix.Kit/1.0)\n")

# A folder without a row of its own counts as its enclosing area.
arrow_case(inner_folder_back_up
  EXPECT "mid -> kit runs back up (kit lies above mid)" "target inner links kit"
  APPEND mid/CMakeLists.txt "add_subdirectory(inner)\n"
  WRITE mid/inner/CMakeLists.txt "add_library(inner STATIC inner.c)\ntarget_link_libraries(inner PRIVATE kit)\n"
  WRITE mid/inner/inner.c "int inner(void) { return 0\; }\n")

arrow_case(arrow_missing_from_row
  EXPECT "top -> base is not in the row of top" "top/more.c includes \"base/base.h\""
  WRITE top/more.c "#include \"base/base.h\"\n")

arrow_case(row_names_unused_area
  EXPECT "top -> base is in the row of top, which uses nothing of base"
  WRITE layers.cmake "pelu_area(base)\npelu_area(mid USES base)\npelu_area(kit USES mid)\npelu_area(top USES kit mid base)\n")

arrow_case(row_names_area_above
  EXPECT "pelu_area(mid): it uses top, which is not a row above it"
  WRITE layers.cmake "pelu_area(base)\npelu_area(mid USES base top)\npelu_area(kit USES mid)\npelu_area(top USES kit mid)\n")

get_property(failures GLOBAL PROPERTY ARROW_FAILURES)
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

# One CTest test per GoogleTest suite of a test program: "Suite.*" runs the program with
# --gtest_filter=Suite.*.  A test program's start (the sanitizer runtime, a program of
# tens of megabytes) costs more than most of its tests, so a process per test spent most
# of CI starting programs; a process per suite still runs suites side by side and names
# the one that failed.  The suites are listed when ctest starts, from the built program
# (again only when the program is newer than its list), as gtest_discover_tests's
# PRE_TEST mode does.
#
#   qor_discover_suites(<target> [LABELS <label>...] [TIMEOUT <seconds>])
function(qor_discover_suites target)
  cmake_parse_arguments(Q "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 600)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(include_file ${dir}/${target}_suites_include.cmake)
  set(list_file ${dir}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(qor_exe [==[$<TARGET_FILE:${target}>]==])
set(qor_list [==[${list_file}]==])
if(NOT EXISTS \"\${qor_exe}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS \"\${qor_list}\" OR \"\${qor_exe}\" IS_NEWER_THAN \"\${qor_list}\")
  execute_process(COMMAND \"\${qor_exe}\" --gtest_list_tests WORKING_DIRECTORY [==[${dir}]==]
                  OUTPUT_VARIABLE qor_out RESULT_VARIABLE qor_rc TIMEOUT 120)
  if(NOT qor_rc EQUAL 0)
    message(WARNING \"${target} --gtest_list_tests failed: \${qor_rc}\")
    add_test([==[${target}_LIST_FAILED]==] \"\${qor_exe}\" --gtest_list_tests)
    return()
  endif()
  string(REPLACE \";\" \"\\\\;\" qor_out \"\${qor_out}\")
  string(REPLACE \"\\n\" \";\" qor_lines \"\${qor_out}\")
  set(qor_text \"\")
  foreach(qor_line IN LISTS qor_lines)
    if(qor_line MATCHES \"^([A-Za-z0-9_/]+)\\\\.\")
      set(qor_suite \"\${CMAKE_MATCH_1}\")
      string(APPEND qor_text \"add_test([==[\${qor_suite}.*]==] [==[\${qor_exe}]==] [==[--gtest_filter=\${qor_suite}.*]==])\\n\")
      string(APPEND qor_text \"set_tests_properties([==[\${qor_suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${dir}]==] LABELS [==[${Q_LABELS}]==] TIMEOUT ${Q_TIMEOUT})\\n\")
    endif()
  endforeach()
  file(WRITE \"\${qor_list}\" \"\${qor_text}\")
endif()
include(\"\${qor_list}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

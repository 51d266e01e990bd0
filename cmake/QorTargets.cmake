# Helpers that keep the per-folder CMakeLists.txt files to a few lines.

# Instruction-set flags by file-name suffix: a kernel file named foo_avx2.cpp is
# compiled with -mavx2 and nothing else is.
function(qor_simd_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    set(flags "")
    if(stem MATCHES "_sse2$")
      set(flags "-msse2")
    elseif(stem MATCHES "_ssse3$")
      set(flags "-mssse3")
    elseif(stem MATCHES "_sse41$")
      set(flags "-msse4.1")
    elseif(stem MATCHES "_avx$")
      set(flags "-mavx")
    elseif(stem MATCHES "_avx2$")
      # AVX2 alone: the feature mask that selects these files has no BMI or FMA bit,
      # so the compiler must not bring in shlx, andn or vfmadd on its own.
      set(flags "-mavx2")
    elseif(stem MATCHES "_avx512$")
      set(flags "-mavx512f;-mavx512bw;-mavx512vl;-mavx512dq;-mavx2;-mfma;-mbmi;-mbmi2")
    elseif(stem MATCHES "_vbmi$")
      # 256-bit EVEX forms: what the feature mask that selects these files names.
      set(flags "-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi;-mavx2")
    elseif(stem MATCHES "_gfni$")
      # GFNI in its legacy SSE encoding only: processors with GFNI but without
      # AVX-512 (or AVX2) must be able to run these files.
      set(flags "-mgfni")
    endif()
    if(flags)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()

# qor_library(<target> [SUBDIRS <folders>...] [DEPS <libs>...] [PRIVATE <libs>...])
# Builds every .cpp in the calling folder (not its subfolders) into a static library,
# together with every .cpp of each listed subfolder.  A listed subfolder must exist,
# so that a misspelt name fails the configuration instead of dropping sources.
# DEPS are the libraries the folder's headers expose (their users get the include
# paths too); PRIVATE the ones only its sources use (linked, not passed on).
function(qor_library target)
  cmake_parse_arguments(Q "" "" "SUBDIRS;DEPS;PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub IN LISTS Q_SUBDIRS)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      message(FATAL_ERROR "qor_library(${target}): no folder ${CMAKE_CURRENT_SOURCE_DIR}/${sub}")
    endif()
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND srcs ${sub_srcs})
  endforeach()
  add_library(${target} STATIC ${srcs})
  qor_simd_flags(${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${Q_DEPS} Threads::Threads PRIVATE ${Q_PRIVATE})
endfunction()

# qor_source_libs(<source> <tag> <out-var>): reads the line "// <tag>: a b c" of a
# source file into a list.  Fails the configuration when the line is missing.
function(qor_source_libs src tag out)
  file(STRINGS ${src} line REGEX "^// ${tag}:" LIMIT_COUNT 1)
  if(NOT line)
    message(FATAL_ERROR "${src}: needs a line '// ${tag}: <libraries>'")
  endif()
  string(REGEX REPLACE "^// ${tag}:[ \t]*" "" line "${line}")
  string(REGEX REPLACE "[ \t]+" ";" line "${line}")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

# qor_forbid_links(<target> FORBID <libraries>...)
# Records that <target> must never reach any of <libraries> through its link
# libraries, directly or through other targets.  The rules are checked once the whole
# project is configured (qor_check_link_rules, deferred to the end of the top-level
# folder); a broken rule fails the configuration with the chain that reaches the
# forbidden library.  A rule for a target that does not exist in this tree is skipped.
function(qor_forbid_links target)
  cmake_parse_arguments(Q "" "" "FORBID" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QOR_LINK_RULE_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY QOR_LINK_RULE_${target} ${Q_FORBID})
endfunction()

# The direct link libraries of a target, generator expressions of the LINK_ONLY kind
# unwrapped (a static library's private libraries reach its users that way).
function(qor_direct_links target out)
  set(libs "")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND libs ${iface})
  endif()
  set(result "")
  foreach(l IN LISTS libs)
    if(l MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(l ${CMAKE_MATCH_1})
    endif()
    if(l MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND result ${l})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(qor_check_link_rules)
  get_property(targets GLOBAL PROPERTY QOR_LINK_RULE_TARGETS)
  list(REMOVE_DUPLICATES targets)
  foreach(t IN LISTS targets)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_property(forbid GLOBAL PROPERTY QOR_LINK_RULE_${t})
    set(queue ${t})
    set(seen ${t})
    string(MAKE_C_IDENTIFIER "${t}" key)
    set(chain_${key} ${t})
    while(queue)
      list(POP_FRONT queue cur)
      string(MAKE_C_IDENTIFIER "${cur}" ckey)
      qor_direct_links(${cur} libs)
      foreach(l IN LISTS libs)
        if(l IN_LIST forbid)
          message(FATAL_ERROR "link rule broken: ${t} must not link ${l}: ${chain_${ckey}} -> ${l}")
        endif()
        if(TARGET ${l} AND NOT l IN_LIST seen)
          list(APPEND seen ${l})
          list(APPEND queue ${l})
          string(MAKE_C_IDENTIFIER "${l}" lkey)
          set(chain_${lkey} "${chain_${ckey}} -> ${l}")
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

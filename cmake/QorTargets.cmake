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

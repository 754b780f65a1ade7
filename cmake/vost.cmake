# One folder = one library (static; shared in sanitizer builds, see sanitize.cmake). A folder's CMakeLists.txt says:
#   vost_library(NAME gocompat DEPS <libs...>)
# Sources are the folder's *.cpp; its *_test.cpp files form one test binary
# per file (vost_<name>_<file>) that CTest runs. Libraries are named vost_<name>.

set(VOST_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Precompiled headers shared by every target: the standard library and the
# heavy third-party headers. Targets reuse one PCH, so flags must agree.
add_library(vost_pch STATIC ${VOST_ROOT}/cmake/pch.cpp)
target_precompile_headers(vost_pch PRIVATE ${VOST_ROOT}/cmake/pch.h)
target_compile_options(vost_pch PRIVATE -Wall -Wextra)
target_include_directories(vost_pch PUBLIC ${VOST_ROOT} ${CMAKE_BINARY_DIR}/generated)

function(vost_library)
  cmake_parse_arguments(V "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  foreach(x ${V_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  set(lib vost_${V_NAME})
  if(srcs)
    add_library(${lib} ${VOST_LIBRARY_TYPE} ${srcs})
    target_link_libraries(${lib} PUBLIC ${V_DEPS})
    target_include_directories(${lib} PUBLIC ${VOST_ROOT} ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(${lib} PRIVATE -Wall -Wextra)
    target_precompile_headers(${lib} REUSE_FROM vost_pch)
    if(VOST_THREADS_ONLY)
      set_target_properties(${lib} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE ${V_DEPS})
    target_include_directories(${lib} INTERFACE ${VOST_ROOT} ${CMAKE_BINARY_DIR}/generated)
  endif()
  # Sanitizer builds: the same objects once more as a static library,
  # vost_<name>_static, for the vost program (cli/cmd/vost). Loading fifty
  # sanitized shared libraries doubles what each run of vost costs, and the
  # end-to-end tests run it thousands of times.
  if(VOST_LIBRARY_TYPE STREQUAL "SHARED")
    set(static_deps "")
    foreach(d ${V_DEPS})
      if(d MATCHES "^vost_")
        list(APPEND static_deps ${d}_static)
      else()
        list(APPEND static_deps ${d})
      endif()
    endforeach()
    if(srcs)
      add_library(${lib}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${lib}>)
      target_link_libraries(${lib}_static PUBLIC ${static_deps})
      target_include_directories(${lib}_static PUBLIC ${VOST_ROOT} ${CMAKE_BINARY_DIR}/generated)
    else()
      add_library(${lib}_static INTERFACE)
      target_link_libraries(${lib}_static INTERFACE ${static_deps})
      target_include_directories(${lib}_static INTERFACE ${VOST_ROOT} ${CMAKE_BINARY_DIR}/generated)
    endif()
  endif()
  # One test binary per *_test.cpp, so that one folder's test files build apart.
  if(tests AND VOST_BUILD_TESTS)
    foreach(tf ${tests})
      get_filename_component(base ${tf} NAME_WE)
      if(VOST_THREADS_ONLY AND NOT "${V_NAME}/${base}" IN_LIST VOST_THREAD_TESTS)
        continue()
      endif()
      set(t vost_${V_NAME}_${base})
      add_executable(${t} ${tf})
      target_link_libraries(${t} PRIVATE ${lib} ${V_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_options(${t} PRIVATE -Wall -Wextra)
      target_compile_definitions(${t} PRIVATE VOST_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                              VOST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
      if(srcs)
        target_precompile_headers(${t} REUSE_FROM vost_pch)
      endif()
      add_test(NAME ${V_NAME}/${base} COMMAND ${t})
      # A sanitizer build runs the end-to-end tests several times slower.
      set(timeout 600)
      if(VOST_SANITIZE)
        set(timeout 1800)
      endif()
      set_tests_properties(${V_NAME}/${base} PROPERTIES ENVIRONMENT "VOST_BIN=${CMAKE_BINARY_DIR}/vost" TIMEOUT ${timeout})
    endforeach()
  endif()
endfunction()

# Adds every folder with a CMakeLists.txt below the given roots, shallow first.
function(vost_add_folders)
  foreach(root ${ARGN})
    file(GLOB_RECURSE lists RELATIVE ${VOST_ROOT} CONFIGURE_DEPENDS ${VOST_ROOT}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${VOST_ROOT}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endforeach()
  endforeach()
endfunction()

# Sets OUT to the static archive lib<NAME>.a where the system has it, else to
# FALLBACK (the shared library's target). For libraries that share no objects
# with the dynamically loaded libcurl: a shared object fewer is start-up time
# saved on every command. OpenSSL stays shared: the transport hands SSL_CTX
# objects to libcurl. Sanitizer builds, made of shared libraries, take the
# shared library.
function(vost_static_or OUT NAME FALLBACK)
  find_library(VOST_ARCHIVE_${NAME} NAMES lib${NAME}.a)
  if(VOST_ARCHIVE_${NAME} AND VOST_LIBRARY_TYPE STREQUAL "STATIC")
    set(${OUT} ${VOST_ARCHIVE_${NAME}} PARENT_SCOPE)
  else()
    set(${OUT} ${FALLBACK} PARENT_SCOPE)
  endif()
endfunction()

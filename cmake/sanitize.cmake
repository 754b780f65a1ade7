# Sanitizer builds (scripts/sanitize.sh), each in a folder of its own:
#   -DVOST_SANITIZE=address,undefined   every test and the vost binary the end-to-end tests run
#   -DVOST_SANITIZE=thread              only the tests that run threads of their own (VOST_THREAD_TESTS)
# Optimisation: -O0 for ASan and UBSan (at -O1 GCC takes twice as long to
# compile UBSan's checks, more than the whole normal build; the tests run
# fast enough either way), -O1 for TSan (whose checks are costly to run
# unoptimised, and its build is small). -g1 gives the reports file:line.
set(VOST_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")

# Tests whose code runs threads (relays and the stream transport, consoles,
# watches, reachability probes, token renewal, configuration locking,
# failover, pages fetched ahead), named as CTest names them.
# ThreadSanitizer builds and runs only these, and the vost binary (the core's
# commands only) for the end-to-end test of requests through the relay.
set(VOST_THREAD_TESTS
    directstream/stream_test
    directstream/directstream_test
    directstream/streamconsole_test
    localcred/localcred_test
    httpx/http_test
    failover/failover_test
    sdk/console_test
    sdk/list_test
    core/config_test
    core/resolve_test
    core/browserlogin_test
    core/viaplatform_test
    core/viaplatform_e2e_test
    core/watch_test
    testing/ws_server_test)

set(VOST_THREADS_ONLY OFF)
set(VOST_LIBRARY_TYPE STATIC)
if(VOST_SANITIZE)
  if(VOST_SANITIZE MATCHES "thread")
    set(CMAKE_CXX_FLAGS_RELEASE "-O1")
  else()
    set(CMAKE_CXX_FLAGS_RELEASE "-O0")
  endif()
  add_compile_options(-fsanitize=${VOST_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${VOST_SANITIZE})
  # Shared libraries: at -O0 with the sanitizers' checks and debug lines the
  # program is a third of a gigabyte, and each test executable that linked it
  # statically would carry its own copy (tens of gigabytes for the folder).
  # Linked as shared libraries, each library's code is there once. Third-party
  # libraries come shared too (vost_static_or), so that no static archive is
  # copied into two of ours.
  # Everything position-independent alike (-fPIC, also the executables'
  # objects): the precompiled header is used only where that setting matches.
  set(VOST_LIBRARY_TYPE SHARED)
  add_compile_options(-fPIC)
  # The static copies for the program (vost.cmake) only point at the objects.
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  add_link_options(-Wl,--compress-debug-sections=zlib)
  if(VOST_SANITIZE MATCHES "thread")
    set(VOST_THREADS_ONLY ON)
    # Boost.Asio's handlers pass between threads through its scheduler's
    # mutex; the fence it adds on top is one ThreadSanitizer can't model
    # (GCC warns), so leave it out rather than have the tool guess.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  endif()
endif()

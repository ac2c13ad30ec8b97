# Signed updates: the release feed over HTTPS, minisign signatures, the atomic
# install and the restart.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

tavik_library(tavik_updates
  SOURCES
    src/updates/minisign.cpp
    src/updates/manifest.cpp
    src/platform/https.cpp
    src/updates/updater.cpp
  LIBS PkgConfig::SODIUM ${CMAKE_DL_LIBS})
# libcurl is loaded on the first download (src/platform/https.cpp): its headers only.
target_include_directories(tavik_updates PRIVATE $<TARGET_PROPERTY:PkgConfig::CURL,INTERFACE_INCLUDE_DIRECTORIES>)

find_package(OpenSSL REQUIRED)
tavik_test(updates_tests
  SOURCES
    tests/updates/minisign_test.cpp
    tests/updates/manifest_test.cpp
    tests/updates/loopback_test.cpp
    tests/updates/tls_server.cpp
  LIBS tavik_all PkgConfig::SODIUM OpenSSL::SSL)

# What the restart test installs over and runs: a tiny program of ours.
if(TAVIK_TESTS)
  add_executable(update_restart_probe tests/updates/restart_probe.cpp)
  target_compile_options(update_restart_probe PRIVATE "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(update_restart_probe PRIVATE tavik_all)
  tavik_warnings(update_restart_probe)
  add_dependencies(updates_tests update_restart_probe)
  # What the tests run as the HTTPS helper process in place of the program.
  add_executable(https_helper_probe tests/updates/https_helper.cpp)
  target_compile_options(https_helper_probe PRIVATE "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(https_helper_probe PRIVATE tavik_all)
  tavik_warnings(https_helper_probe)
  add_dependencies(updates_tests https_helper_probe)
  # What the install tests serve as a newer build: a small program for this machine.
  add_executable(update_new_build tests/updates/new_build.cpp)
  tavik_warnings(update_new_build)
  add_dependencies(updates_tests update_new_build)
  # A libcurl.so.4 that refuses one option, in a folder of its own for LD_LIBRARY_PATH.
  add_library(curl_shim SHARED tests/updates/curl_shim.cpp)
  target_include_directories(curl_shim PRIVATE $<TARGET_PROPERTY:PkgConfig::CURL,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(curl_shim PRIVATE TAVIK_REAL_LIBCURL="${CURL_LIBDIR}/libcurl.so.4")
  target_link_libraries(curl_shim PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(curl_shim PROPERTIES OUTPUT_NAME curl SOVERSION 4
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/curl-shim)
  tavik_warnings(curl_shim)
  add_dependencies(updates_tests curl_shim)

  add_executable(updates_e2e_tests tests/e2e/updates_e2e_test.cpp tests/updates/tls_server.cpp)
  target_include_directories(updates_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(updates_e2e_tests PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(updates_e2e_tests PRIVATE tavik_e2e_harness GTest::gtest GTest::gtest_main nlohmann_json::nlohmann_json
                        PkgConfig::SODIUM OpenSSL::SSL)
  tavik_warnings(updates_e2e_tests)
  add_dependencies(updates_e2e_tests tavik update_new_build)
  add_test(NAME e2e_updates COMMAND updates_e2e_tests)
  set_tests_properties(e2e_updates PROPERTIES RESOURCE_LOCK probe_port TIMEOUT 600 LABELS e2e)
endif()

# The application shell: the GTK/WebKit host, start-up, the embedded page,
# the program's icons, the window and settings commands, the automation probe.

# The page, built by Vite and compressed into the asset table.
set(TAVIK_PAGE_DIST ${PROJECT_SOURCE_DIR}/page/dist CACHE PATH "The built page")
if(TAVIK_BUILD_PAGE)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE TAVIK_PAGE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/page/src/* ${PROJECT_SOURCE_DIR}/page/public/*)
  add_custom_command(
    OUTPUT ${TAVIK_PAGE_DIST}/index.html
    COMMAND ${NPM} run build --silent
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/page
    DEPENDS ${TAVIK_PAGE_SOURCES} ${PROJECT_SOURCE_DIR}/page/index.html ${PROJECT_SOURCE_DIR}/page/package.json
    COMMENT "Building the page")
endif()

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
file(GLOB_RECURSE TAVIK_DIST_FILES CONFIGURE_DEPENDS ${TAVIK_PAGE_DIST}/*)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/generated/assets.bin ${PROJECT_BINARY_DIR}/generated/assets_table.cpp
  COMMAND embed_assets ${TAVIK_PAGE_DIST} ${PROJECT_BINARY_DIR}/generated/assets.bin
          ${PROJECT_BINARY_DIR}/generated/assets_table.cpp
  DEPENDS embed_assets ${TAVIK_PAGE_DIST}/index.html ${TAVIK_DIST_FILES}
  COMMENT "Compressing the page into the asset table")
file(WRITE ${PROJECT_BINARY_DIR}/generated/assets_blob.S
  ".section .rodata\n.global tavik_assets_blob\n.type tavik_assets_blob, @object\n.balign 16\n"
  "tavik_assets_blob:\n.incbin \"${PROJECT_BINARY_DIR}/generated/assets.bin\"\n.byte 0\n"
  ".section .note.GNU-stack,\"\",@progbits\n")
set_source_files_properties(${PROJECT_BINARY_DIR}/generated/assets_blob.S PROPERTIES
  OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/generated/assets.bin)
enable_language(ASM)

add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/generated/platform/runtime_js.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/platform
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/src/platform/runtime.js
          -DOUT=${PROJECT_BINARY_DIR}/generated/platform/runtime_js.h -DNAME=kRuntimeJs
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/runtime.js ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake)

# The icons, compiled into the program as a resource bundle that registers
# itself, so every window (and a copy of the program anywhere) has them.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(TAVIK_ICON_XML ${PROJECT_BINARY_DIR}/generated/icons.gresource.xml)
file(WRITE ${TAVIK_ICON_XML}
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/dev/tavik/icons\">\n"
  "    <file alias=\"32x32/apps/tavik.png\">32x32.png</file>\n"
  "    <file alias=\"128x128/apps/tavik.png\">128x128.png</file>\n"
  "    <file alias=\"256x256/apps/tavik.png\">128x128@2x.png</file>\n"
  "    <file alias=\"512x512/apps/tavik.png\">icon.png</file>\n"
  "  </gresource>\n</gresources>\n")
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/generated/icons_resource.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${PROJECT_SOURCE_DIR}/icons --generate-source --manual-register --c-name tavik_icons
          --target=${PROJECT_BINARY_DIR}/generated/icons_resource.c ${TAVIK_ICON_XML}
  DEPENDS ${TAVIK_ICON_XML} ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/128x128.png
          ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png ${PROJECT_SOURCE_DIR}/icons/icon.png
  COMMENT "Compiling the icons into a resource bundle")
# Generated C: built without our warning flags.
add_library(tavik_icons OBJECT ${PROJECT_BINARY_DIR}/generated/icons_resource.c)
target_link_libraries(tavik_icons PRIVATE PkgConfig::GTK4)

# The asset table on its own, so tests can serve from it without the host.
tavik_library(tavik_assets
  SOURCES src/shell/assets.cpp ${PROJECT_BINARY_DIR}/generated/assets_table.cpp
          ${PROJECT_BINARY_DIR}/generated/assets_blob.S
  LIBS PkgConfig::BROTLI)

tavik_library(tavik_shell
  SOURCES
    src/shell/app_context.cpp
    src/shell/dev_probe.cpp
    src/shell/native_theme.cpp
    src/shell/window_commands.cpp
    src/shell/app_icons.cpp
    $<TARGET_OBJECTS:tavik_icons>
    src/platform/gtk_app.cpp
    src/platform/page_backlog.cpp
    src/platform/resize_edges.cpp
    src/platform/unseen_bindings.cpp
    src/platform/web_engine.cpp
    ${PROJECT_BINARY_DIR}/generated/platform/runtime_js.h
  LIBS PkgConfig::GTK4 tavik_webkit_headers PkgConfig::X11 ${CMAKE_DL_LIBS})

tavik_test(shell_tests
  SOURCES
    tests/shell/assets_test.cpp
    tests/shell/native_theme_test.cpp
    tests/shell/page_backlog_test.cpp
    tests/shell/probe_test.cpp
    tests/shell/resize_edges_test.cpp
    tests/shell/unseen_bindings_test.cpp
    tests/shell/web_engine_test.cpp
    tests/shell/window_commands_test.cpp
  LIBS tavik_all PkgConfig::WEBKIT)

# The probe's same-user check proves nothing when the tests run as root (a
# closed peer's kernel entry reads as root's): run it again as an
# unprivileged user whenever the suite runs as root.
if(TAVIK_TESTS)
  add_test(NAME probe_peer_unprivileged
    COMMAND sh -c "if [ \"$(id -u)\" = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env \"$@\"; else exec \"$@\"; fi"
      _ $<TARGET_FILE:shell_tests> --gtest_filter=ProbePeer.*)
  set_tests_properties(probe_peer_unprivileged PROPERTIES TIMEOUT 120)
endif()

# End to end: one program, one test per suite, run one at a time since only
# one instance can hold the probe port.
if(TAVIK_TESTS)
  set(tavik_e2e_sources tests/e2e/shell_e2e_test.cpp tests/e2e/windows_e2e_test.cpp
    tests/e2e/chrome_e2e_test.cpp tests/e2e/native_e2e_test.cpp tests/e2e/page_e2e_test.cpp
    tests/e2e/controls_e2e_test.cpp tests/e2e/pr_e2e_test.cpp tests/e2e/editor_e2e_test.cpp
    tests/e2e/shell_integration_e2e_test.cpp tests/e2e/desktop_e2e_test.cpp tests/e2e/lsp_e2e_test.cpp
    tests/e2e/dnd_e2e_test.cpp tests/e2e/palette_e2e_test.cpp
    tests/e2e/hostile_e2e_test.cpp tests/e2e/pane_keys_e2e_test.cpp tests/e2e/terminal_keys_e2e_test.cpp
    tests/e2e/narrow_chrome_e2e_test.cpp)
  add_executable(e2e_tests ${tavik_e2e_sources} tests/e2e/xsettings.cpp tests/e2e/colour_watch.cpp)
  target_include_directories(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_tests PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}" TAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(e2e_tests PRIVATE tavik_e2e_harness GTest::gtest GTest::gtest_main nlohmann_json::nlohmann_json
    PkgConfig::X11)
  tavik_warnings(e2e_tests)
  add_dependencies(e2e_tests tavik)
  set(tavik_e2e_suites)
  foreach(src ${tavik_e2e_sources})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${src} heads REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    foreach(head ${heads})
      string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${head}")
      list(APPEND tavik_e2e_suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES tavik_e2e_suites)
  foreach(suite ${tavik_e2e_suites})
    add_test(NAME e2e.${suite} COMMAND e2e_tests --gtest_filter=${suite}.*)
    set_tests_properties(e2e.${suite} PROPERTIES RESOURCE_LOCK probe_port TIMEOUT 900 LABELS e2e)
  endforeach()
endif()

add_executable(bench_startup bench/startup.cpp)
target_include_directories(bench_startup PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_startup PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_startup PRIVATE tavik_e2e_harness PkgConfig::X11 nlohmann_json::nlohmann_json)
tavik_warnings(bench_startup)
add_dependencies(bench_startup tavik bench_bare_window)

add_executable(bench_bare_window bench/bare_window.cpp)
target_link_libraries(bench_bare_window PRIVATE PkgConfig::GTK4)
tavik_warnings(bench_bare_window)

add_executable(bench_memory_split bench/memory_split.cpp)
target_include_directories(bench_memory_split PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_memory_split PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_memory_split PRIVATE tavik_e2e_harness nlohmann_json::nlohmann_json)
tavik_warnings(bench_memory_split)
add_dependencies(bench_memory_split tavik)

add_executable(bench_pane_churn bench/pane_churn.cpp)
target_include_directories(bench_pane_churn PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
target_compile_definitions(bench_pane_churn PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_pane_churn PRIVATE tavik_e2e_harness PkgConfig::X11 nlohmann_json::nlohmann_json)
tavik_warnings(bench_pane_churn)
add_dependencies(bench_pane_churn tavik)

# On demand: build/pr_diff_bench [rounds], large pull requests against a fake gh.
add_executable(pr_diff_bench EXCLUDE_FROM_ALL bench/pr_diff_bench.cpp)
target_include_directories(pr_diff_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(pr_diff_bench PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(pr_diff_bench PRIVATE tavik_e2e_harness PkgConfig::X11 nlohmann_json::nlohmann_json)
tavik_warnings(pr_diff_bench)
add_dependencies(pr_diff_bench tavik)

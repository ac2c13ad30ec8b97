# Native terminal panes: the engine of each pane, the GtkGLArea pane windows
# under the transparent web view, the pane commands and their diagnostics.
tavik_library(tavik_native
  SOURCES
    src/native/pane_engine.cpp
    src/native/pane_schedule.cpp
    src/native/gl_overlay_win.cpp
    src/native/early_pane.cpp
    src/native/pane_diagnostics.cpp
    src/native/native_commands.cpp
    src/native/pane_input.cpp
    src/native/pane_mouse.cpp
    src/native/pane_clipboard.cpp
    src/native/pane_ime.cpp
    src/platform/clipboard.cpp
  LIBS PkgConfig::GTK4 PkgConfig::EPOXY)

tavik_test(native_tests
  SOURCES
    tests/native/native_commands_test.cpp
    tests/native/pane_engine_test.cpp
    tests/native/pane_schedule_test.cpp
    tests/native/early_pane_test.cpp
    tests/native/pane_input_test.cpp
    tests/native/pane_mouse_test.cpp
    tests/native/pane_clipboard_test.cpp
    tests/native/pane_ime_test.cpp
  LIBS tavik_all)

# On demand, never from CI: build/native_flood [streams-dir] (needs Xvfb,
# xdotool and Debian's alacritty for the comparison), build/key_latency, build/editor_bench and build/page_frames.
pkg_check_modules(XDAMAGE IMPORTED_TARGET xdamage)
if(XDAMAGE_FOUND)
  foreach(bench native_flood key_latency editor_bench page_frames)
    add_executable(${bench} bench/${bench}.cpp)
    target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${bench} PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_link_libraries(${bench} PRIVATE tavik_e2e_harness PkgConfig::X11 PkgConfig::XDAMAGE nlohmann_json::nlohmann_json util)
    tavik_warnings(${bench})
    add_dependencies(${bench} tavik)
  endforeach()
  # The stream generator is defined by the vt area, which is read later.
  function(tavik_native_flood_streams)
    if(TARGET vt_gen_streams)
      target_compile_definitions(native_flood PRIVATE VT_GEN_STREAMS="$<TARGET_FILE:vt_gen_streams>")
      add_dependencies(native_flood vt_gen_streams)
    endif()
  endfunction()
  cmake_language(DEFER CALL tavik_native_flood_streams)
endif()

# On demand: build/bench_pane_memory [rounds] [variant...], what one more pane,
# a pane with scrollback and one more workspace cost in memory.
add_executable(bench_pane_memory bench/pane_memory.cpp)
target_include_directories(bench_pane_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
target_compile_definitions(bench_pane_memory PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_pane_memory PRIVATE tavik_e2e_harness PkgConfig::X11 nlohmann_json::nlohmann_json)
tavik_warnings(bench_pane_memory)
add_dependencies(bench_pane_memory tavik)

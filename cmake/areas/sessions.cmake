# Terminal sessions: ptys, the session table, the output reader, the OSC tap,
# the session-context thread, the shell-integration scripts and the terminal
# commands.

# The integration scripts are embedded as string constants. CMake writes the
# header at configure time and reconfigures when a script changes.
set(TAVIK_SCRIPTS_DIR ${PROJECT_SOURCE_DIR}/src/sessions/scripts)
set(TAVIK_SCRIPTS_HEADER ${PROJECT_BINARY_DIR}/generated/shell_integration_scripts.h)
set(_tavik_scripts
  kBash rc.bash
  kZshEnv zshenv.zsh
  kZshProfile zprofile.zsh
  kZshRc zshrc.zsh
  kFish tavik.fish
  kPwsh tavik_profile.ps1)
set(_tavik_scripts_text "// Generated from src/sessions/scripts; do not edit.\n#pragma once\n\nnamespace tavik::scripts {\n")
list(LENGTH _tavik_scripts _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _tavik_scripts ${_i} _name)
  list(GET _tavik_scripts ${_j} _file)
  file(READ ${TAVIK_SCRIPTS_DIR}/${_file} _text)
  if(_text MATCHES "\\)tavik_script\"")
    message(FATAL_ERROR "${_file} holds the raw-string delimiter")
  endif()
  string(APPEND _tavik_scripts_text "inline constexpr char ${_name}[] = R\"tavik_script(${_text})tavik_script\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVIK_SCRIPTS_DIR}/${_file})
endforeach()
string(APPEND _tavik_scripts_text "\n}  // namespace tavik::scripts\n")
tavik_write_if_changed(${TAVIK_SCRIPTS_HEADER} "${_tavik_scripts_text}")

tavik_library(tavik_sessions
  SOURCES
    src/platform/pty.cpp
    src/sessions/pty.cpp
    src/sessions/registry.cpp
    src/sessions/osc_tap.cpp
    src/sessions/context.cpp
    src/sessions/shell_integration.cpp
    src/sessions/pty_commands.cpp
)

tavik_test(sessions_tests
  SOURCES
    tests/sessions/osc_tap_test.cpp
    tests/sessions/registry_test.cpp
    tests/sessions/bash_session_test.cpp
    tests/sessions/integration_test.cpp
    tests/sessions/shell_parity_test.cpp
    tests/sessions/context_test.cpp
    tests/sessions/reader_feed_test.cpp
    tests/sessions/output_hold_test.cpp
  LIBS tavik_all)

# On demand only: ninja -C build pty_output_bench && ./build/pty_output_bench [FILE...]
add_executable(pty_output_bench EXCLUDE_FROM_ALL bench/pty_output_bench.cpp)
tavik_warnings(pty_output_bench)
target_link_libraries(pty_output_bench PRIVATE tavik_all)

# On demand only: ninja -C build shell_loop_bench && ./build/shell_loop_bench [RC.BASH]
add_executable(shell_loop_bench EXCLUDE_FROM_ALL bench/shell_loop_bench.cpp)
tavik_warnings(shell_loop_bench)
target_link_libraries(shell_loop_bench PRIVATE tavik_all)

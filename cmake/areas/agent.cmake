# Agent integration: agent state, the agent socket, hook installers, prerequisite tools.
tavik_library(tavik_agent
  SOURCES
    src/agent/agent_state.cpp
    src/agent/agent_socket.cpp
    src/agent/hooks/shared.cpp
    src/agent/hooks/claude.cpp
    src/agent/hooks/codex.cpp
    src/agent/hooks/cursor.cpp
    src/agent/hooks/gemini.cpp
    src/agent/hooks/grok.cpp
    src/agent/hooks/kiro.cpp
    src/agent/hooks/status.cpp
    src/agent/software.cpp
    src/agent/agent_commands.cpp
)
# The hook scripts and the Claude Code marketplace are part of the program,
# so an update that replaces the executable brings its own: the build turns
# them into a table, written out when they are offered. CMake writes the
# header at configure time and reconfigures when a file changes.
file(GLOB_RECURSE TAVIK_INTEGRATION_FILES CONFIGURE_DEPENDS
  LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}/integrations ${PROJECT_SOURCE_DIR}/integrations/*)
list(SORT TAVIK_INTEGRATION_FILES)
set(TAVIK_INTEGRATIONS_HEADER ${PROJECT_BINARY_DIR}/generated/agent/integrations_table.h)
string(CONCAT _tavik_integrations_text "// Generated from integrations/; do not edit.\n#pragma once\n\n#include <string_view>\n\n"
  "namespace tavik::integrations {\n\nstruct File {\n  std::string_view path;  // below integrations/\n"
  "  std::string_view text;\n};\n\ninline constexpr File kFiles[] = {\n")
foreach(f ${TAVIK_INTEGRATION_FILES})
  file(READ ${PROJECT_SOURCE_DIR}/integrations/${f} _text)
  if(_text MATCHES "\\)tavik_file\"")
    message(FATAL_ERROR "integrations/${f} holds the raw-string delimiter")
  endif()
  string(APPEND _tavik_integrations_text "    {\"${f}\", R\"tavik_file(${_text})tavik_file\"},\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/integrations/${f})
endforeach()
string(APPEND _tavik_integrations_text "};\n\n}  // namespace tavik::integrations\n")
tavik_write_if_changed(${TAVIK_INTEGRATIONS_HEADER} "${_tavik_integrations_text}")

tavik_test(agent_tests
  SOURCES
    tests/agent/agent_state_test.cpp
    tests/agent/providers_test.cpp
    tests/agent/agent_socket_test.cpp
    tests/agent/hook_scripts_test.cpp
    tests/agent/claude_and_status_test.cpp
    tests/agent/software_and_commands_test.cpp
    tests/agent/agent_cli_test.cpp
    tests/agent/integrations_test.cpp
  LIBS tavik_all)

# The socket's same-user check proves nothing when the tests run as root (a
# closed sender's kernel entry reads as root's): run its tests again as an
# unprivileged user whenever the suite runs as root.
if(TAVIK_TESTS)
  # What the resource test runs as an installed program.
  add_executable(integrations_probe tests/agent/integrations_probe.cpp)
  target_compile_options(integrations_probe PRIVATE "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(integrations_probe PRIVATE tavik_all)
  tavik_warnings(integrations_probe)
  add_dependencies(agent_tests integrations_probe)

  add_test(NAME agent_socket_unprivileged
    COMMAND sh -c "if [ \"$(id -u)\" = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env \"$@\"; else exec \"$@\"; fi"
      _ $<TARGET_FILE:agent_tests> --gtest_filter=AgentSocket.*)
  set_tests_properties(agent_socket_unprivileged PROPERTIES TIMEOUT 120)
endif()

# Agent integration: agent state, the agent socket, hook installers, prerequisite tools.
tavik_library(tavik_agent
  SOURCES
    src/agent_state/agent_state.cpp
    src/agent_socket.cpp
    src/agent_hooks/shared.cpp
    src/agent_hooks/claude.cpp
    src/agent_hooks/codex.cpp
    src/agent_hooks/cursor.cpp
    src/agent_hooks/providers/gemini.cpp
    src/agent_hooks/providers/grok.cpp
    src/agent_hooks/providers/kiro.cpp
    src/agent_hooks/status.cpp
    src/software.cpp
    src/commands/agent.cpp
)
# The last resort for finding the shipped integrations: the source tree.
target_compile_definitions(tavik_agent PRIVATE TAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The hook scripts and the Claude Code marketplace are looked up beside the
# executable at run time, so the build keeps a copy next to `tavik`.
file(GLOB_RECURSE TAVIK_INTEGRATION_FILES CONFIGURE_DEPENDS
  LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/integrations/*)
set(TAVIK_INTEGRATION_COPIES "")
foreach(f ${TAVIK_INTEGRATION_FILES})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${f} ${PROJECT_BINARY_DIR}/${f}
    DEPENDS ${PROJECT_SOURCE_DIR}/${f} VERBATIM)
  list(APPEND TAVIK_INTEGRATION_COPIES ${PROJECT_BINARY_DIR}/${f})
endforeach()
add_custom_target(tavik_integrations ALL DEPENDS ${TAVIK_INTEGRATION_COPIES})
add_dependencies(tavik_agent tavik_integrations)
install(DIRECTORY integrations/ DESTINATION share/tavik/integrations USE_SOURCE_PERMISSIONS)

tavik_test(agent_tests
  SOURCES
    tests/agent/agent_state_test.cpp
    tests/agent/providers_test.cpp
    tests/agent/agent_socket_test.cpp
    tests/agent/hook_scripts_test.cpp
    tests/agent/claude_and_status_test.cpp
    tests/agent/software_and_commands_test.cpp
    tests/agent/agent_cli_test.cpp
  LIBS tavik_all)

# The socket's same-user check proves nothing when the tests run as root (a
# closed sender's kernel entry reads as root's): run its tests again as an
# unprivileged user whenever the suite runs as root.
if(TAVIK_TESTS)
  add_test(NAME agent_socket_unprivileged
    COMMAND sh -c "if [ \"$(id -u)\" = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env \"$@\"; else exec \"$@\"; fi"
      _ $<TARGET_FILE:agent_tests> --gtest_filter=AgentSocket.*)
  set_tests_properties(agent_socket_unprivileged PROPERTIES TIMEOUT 120)
endif()

# Agent integration: agent state, the agent socket, hook installers, prerequisite tools.
tavik_library(tavik_agent
  SOURCES
    src/agent_state/agent_state.cpp
)

tavik_test(agent_tests
  SOURCES
    tests/agent/agent_state_test.cpp
  LIBS tavik_all)

# Language servers: their processes, one per language and root, the framing
# of their messages and their commands.
tavik_library(tavik_lsp
  SOURCES
    src/lsp/framing.cpp
    src/lsp/guardian.cpp
    src/lsp/registry.cpp
    src/lsp/lsp_commands.cpp
)

# A tiny language server for the tests: answers every framed message with the
# same body, logs to standard error, and can be told to stop reading.
tavik_test(lsp_tests
  SOURCES
    tests/lsp/framing_test.cpp
    tests/lsp/registry_test.cpp
  LIBS tavik_all)
if(TAVIK_TESTS)
  add_executable(lsp_echo_server tests/lsp/echo_server.cpp)
  tavik_warnings(lsp_echo_server)
  # The servers' guardian, as the program runs it (the tests are not the program).
  add_executable(lsp_guard tests/lsp/guard_main.cpp src/lsp/guardian.cpp)
  target_include_directories(lsp_guard PRIVATE ${PROJECT_SOURCE_DIR}/src)
  tavik_warnings(lsp_guard)
  add_dependencies(lsp_tests lsp_echo_server lsp_guard)
  target_compile_definitions(lsp_tests PRIVATE LSP_ECHO_SERVER="$<TARGET_FILE:lsp_echo_server>"
                                               LSP_GUARD="$<TARGET_FILE:lsp_guard>")
endif()

# Language servers: their processes, one per language and root, the framing
# of their messages and their commands.
tavik_library(tavik_lsp
  SOURCES
    src/lsp/framing.cpp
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
  add_dependencies(lsp_tests lsp_echo_server)
  target_compile_definitions(lsp_tests PRIVATE LSP_ECHO_SERVER="$<TARGET_FILE:lsp_echo_server>")
endif()

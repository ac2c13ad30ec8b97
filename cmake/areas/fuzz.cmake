# libFuzzer targets for what the program reads from outside: the OSC tap, agent
# signals, pane transfer records, language-server framing, probe requests and
# the keybindings file. Not part of CI; see DEVELOPERS.md.
if(TAVIK_FUZZ)
  foreach(target osc_tap agent_signal pane_records lsp_framing probe_request keybindings)
    add_executable(fuzz_${target} tests/fuzz/fuzz_${target}.cpp)
    target_compile_options(fuzz_${target} PRIVATE "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src"
                                                  "SHELL:-iquote ${PROJECT_SOURCE_DIR}/tests")
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${target} PRIVATE tavik_all)
    tavik_warnings(fuzz_${target})
  endforeach()
endif()

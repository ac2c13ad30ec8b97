# The command layer, the async runtime and the small platform services every
# area uses.
tavik_library(tavik_core
  SOURCES
    src/commands.cpp
    src/commands/window.cpp
    src/platform/desktop.cpp
    src/user_data.cpp
    src/startup_trace.cpp
    src/key_trace.cpp
    src/util/utf8.cpp
    src/platform/tasks.cpp
    src/platform/process.cpp
    src/platform/file_io.cpp
    src/platform/memory.cpp
  LIBS PkgConfig::GTK4
)

tavik_test(core_tests
  SOURCES
    tests/core/dispatcher_test.cpp
    tests/core/user_data_test.cpp
    tests/core/utf8_test.cpp
    tests/core/process_test.cpp
  LIBS tavik_all)

# The command layer, the async runtime and the small platform services every
# area uses.
tavik_library(tavik_core
  SOURCES
    src/core/commands.cpp
    src/platform/desktop.cpp
    src/core/user_data.cpp
    src/core/startup_trace.cpp
    src/core/key_trace.cpp
    src/core/utf8.cpp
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

# File services: file commands, the file-find index, the file watcher with the
# process-wide inotify notifier.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

tavik_library(tavik_fs
  SOURCES
    src/fs/inotify.cpp
    src/fs/unicode.cpp
    src/fs/commands.cpp
    src/fs/ignore.cpp
    src/fs/find.cpp
    src/fs/dirs_from_change_paths.cpp
    src/fs/watch.cpp
    src/fs/fs_commands.cpp
  LIBS PkgConfig::ICU)

tavik_test(fs_tests
  SOURCES
    tests/fs/inotify_test.cpp
    tests/fs/commands_test.cpp
    tests/fs/save_failures_test.cpp
    tests/fs/ignore_test.cpp
    tests/fs/find_test.cpp
    tests/fs/watch_test.cpp
  LIBS tavik_all)

# On demand only: ninja -C build fs_bench && ./build/fs_bench
add_executable(fs_bench EXCLUDE_FROM_ALL bench/fs_find_bench.cpp)
tavik_warnings(fs_bench)
target_link_libraries(fs_bench PRIVATE tavik_all)

# On demand only, under Xvfb in a private network namespace:
#   ninja -C build go_to_file_bench && ./build/go_to_file_bench
pkg_check_modules(GO_TO_FILE_X IMPORTED_TARGET x11 xdamage xtst)
if(GO_TO_FILE_X_FOUND)
  add_executable(go_to_file_bench EXCLUDE_FROM_ALL bench/go_to_file_bench.cpp)
  target_include_directories(go_to_file_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(go_to_file_bench PRIVATE TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(go_to_file_bench PRIVATE tavik_e2e_harness tavik_all PkgConfig::GO_TO_FILE_X nlohmann_json::nlohmann_json)
  tavik_warnings(go_to_file_bench)
endif()

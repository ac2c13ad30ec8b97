# File services: file commands, the file-find index, the file watcher with the
# process-wide inotify notifier, and language-server processes.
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
    src/commands/fs.cpp
  LIBS PkgConfig::ICU)

tavik_test(fs_tests
  SOURCES
    tests/fs/inotify_test.cpp
    tests/fs/commands_test.cpp
    tests/fs/ignore_test.cpp
    tests/fs/find_test.cpp
    tests/fs/watch_test.cpp
  LIBS tavik_all)

# File services: file commands, the file-find index, the file watcher with the
# process-wide inotify notifier, and language-server processes.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

tavik_library(tavik_fs
  SOURCES
    src/fs/inotify.cpp
  LIBS PkgConfig::ICU)

tavik_test(fs_tests
  SOURCES
    tests/fs/inotify_test.cpp
  LIBS tavik_all)

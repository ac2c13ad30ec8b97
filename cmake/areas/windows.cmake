# Panes moving between windows: detached windows, the cross-window drag
# router, the pane records, each window's unsaved files, the menu bridge and
# the X11 screen geometry they rest on.
tavik_library(tavik_windows
  SOURCES
    src/windows/app_menu.cpp
    src/windows/transfer_commands.cpp
    src/windows/dirty_registry.cpp
    src/windows/drag_router.cpp
    src/windows/pane_records.cpp
    src/windows/window_manager.cpp
    src/platform/x11_windows.cpp
  LIBS PkgConfig::X11
)

tavik_test(windows_tests
  SOURCES
    tests/windows/records_test.cpp
    tests/windows/drag_router_test.cpp
    tests/windows/window_manager_test.cpp
    tests/windows/x11_windows_test.cpp
    tests/windows/crash_probe_test.cpp
  LIBS tavik_all tavik_e2e_harness)

# Native terminal panes: the engine of each pane, the GtkGLArea pane windows
# under the transparent web view, the pane commands and their diagnostics.
tavik_library(tavik_native
  SOURCES
    src/vt.cpp
    src/gl_overlay_win.cpp
    src/pane_diagnostics.cpp
    src/commands/native.cpp
  LIBS PkgConfig::GTK4 PkgConfig::WEBKIT PkgConfig::EPOXY)

tavik_test(native_tests
  SOURCES
    tests/native/native_commands_test.cpp
    tests/native/pane_engine_test.cpp
  LIBS tavik_all)

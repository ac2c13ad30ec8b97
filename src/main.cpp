// Process start-up: the order in which the program's pieces come up, and the
// hooks through which the framework calls back into it.
#include "agent/agent_socket.h"
#include "core/commands.h"
#include "core/startup_trace.h"
#include "core/user_data.h"
#include "fs/find.h"
#include "fs/watch.h"
#include "git/tracker.h"
#include "lsp/guardian.h"
#include "lsp/registry.h"
#include "native/early_pane.h"
#include "native/pane_engine.h"
#include "platform/file_io.h"
#include "platform/gtk_app.h"
#include "platform/https.h"
#include "platform/memory.h"
#include "render/sprite_font.h"
#include "sessions/context.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "shell/app_context.h"
#include "shell/app_icons.h"
#include "shell/assets.h"
#include "shell/dev_probe.h"
#include "updates/updater.h"
#include "windows/app_menu.h"
#include "windows/dirty_registry.h"
#include "windows/drag_router.h"
#include "windows/window_manager.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavik {
namespace {

// The terminal font size the page starts with.
constexpr double kPageFontSize = 14;

// A set PATH is kept as it is; an unset one gets the usual system folders.
void fix_path_env() {
  std::string path;
  if (!env_text("PATH", &path)) path = "/usr/local/bin:/usr/bin:/bin";
  if (::setenv("PATH", path.c_str(), 1) != 0) {
    std::fprintf(stderr, "[tavik] cannot set PATH: %s\n", std::strerror(errno));
    std::exit(101);
  }
}

void setup_app(App& app) {
  app.manage(std::make_shared<ContextRouter>(start_context_thread(app)));
  start_dev_probe(app);
  start_agent_socket(app);
  startup_mark("services-started");
  // The shell starts while the web process does (it needs the agent port).
  // Its pane is drawn where the page placed it last time, if the window is alike.
  if (auto registry = app.state<Registry>(); registry && app.window("main"))
    start_window_shell_soon(app, registry, *app.state<ContextRouter>(), "main",
                            [&app](const std::string& id) { early_pane_shell_started(app, "main", id); });
  if (auto main = app.window("main")) {
    main->set_decorations(false);
    main->show();
    // The page's web view and its process come once the prompt is on the screen.
    join_web_view_after_prompt(app, "main");
  }
  startup_mark("window-shown");
  // The first pane's glyphs are made while the page loads.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        startup_mark("glyphs-start");
        prewarm_glyphs(kPageFontSize);
        startup_mark("glyphs");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void on_page_load(App& app, const std::string& label, PageLoad event, const std::string& url) {
  if (event == PageLoad::Finished) {
    early_pane_page_loaded(label);
    // What the page's start left freed (its files served, its first panes
    // placed) goes back as the prompt's did.
    release_freed_memory_later(1);
  }
  // The document whose views held output back is gone, and so is the one
  // that could stop its language servers or answer a drop handed to it.
  if (event != PageLoad::Finished) {
    if (auto registry = app.state<Registry>()) release_window_output(*registry, label);
    if (auto servers = app.state<lsp::LspRegistry>()) servers->stop_window(app, label);
    drag_router_page_gone(app, label);
    forget_pane_pages(label);
  }
  if (!env_flag("TAVIK_PROBE")) return;
  static constexpr const char* kNames[] = {"Started", "Finished", "Ended"};
  std::fprintf(stderr, "[tavik] page-load %s %s %s\n", kNames[static_cast<int>(event)], label.c_str(), url.c_str());
}

void on_window_event(App& app, const WindowPtr& window, WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      if (take_window_close_allowance(window->label())) return;
      event.prevent = true;
      app.emit_to(window->label(), "app/close-request", Json{{"kind", "window"}});
      return;
    case WindowEventKind::Destroyed:
      // Each clean-up takes only its own lock.
      forget_detached_window(app, window->label());
      forget_window_dirty_files(window->label());
      if (auto registry = app.state<Registry>()) release_window_output(*registry, window->label());
      drag_router_window_gone(app, window->label());
      if (auto watch = app.state<fs::FsWatchRegistry>()) watch->forget_window(app, window->label());
      if (auto servers = app.state<lsp::LspRegistry>()) servers->stop_window(app, window->label());
      return;
    case WindowEventKind::Focused:
      drag_router_window_focused(app, window->label());
      return;
    case WindowEventKind::Resized:
    case WindowEventKind::Moved:
    case WindowEventKind::Unfocused:
      return;
  }
}

void on_run_event(App& app, RunEvent& event) {
  if (event.exit_code) return;
  if (app.windows().empty()) return;
  event.prevent = true;
  app.emit_to(focused_window_label(app), "app/close-request", Json{{"kind", "quit"}});
}

struct ContextJob {
  AppConfig config;
};

// The context is a large record; it is built on its own thread with a big
// stack, as the start-up has always done, and handed back whole.
AppConfig build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<ContextJob*>(p)->config = app_context(embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return job.config;
}

// The application while its event loop runs, for the signal handler.
App* running_app = nullptr;

// Language servers are processes of their own: each program end asks them to
// shut down and ends what is left of them.
void stop_language_servers() {
  if (!running_app) return;
  if (auto servers = running_app->state<lsp::LspRegistry>()) servers->shutdown(*running_app);
}

// Ends the program on a termination signal the way a quit does, minus the
// question: nothing of ours is left in the temporary folder.
gboolean on_termination_signal(gpointer signal_number) {
  stop_language_servers();
  remove_private_temp_dirs();
  std::fflush(nullptr);
  std::_Exit(128 + GPOINTER_TO_INT(signal_number));
}

}  // namespace

[[noreturn]] void app_main() {
  keep_freed_memory();
  // The crash probe's line is the first of the log.
  if (env_flag("TAVIK_PROBE")) install_crash_probe();
  startup_mark("main");
  fix_path_env();
  ::signal(SIGPIPE, SIG_IGN);
  if (std::string why; !gtk_platform_init(&why)) {
    std::fprintf(stderr, "[tavik] cannot start: %s\n", why.c_str());
    std::exit(101);
  }
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_termination_signal, GINT_TO_POINTER(sig));

  Hooks hooks;
  hooks.setup = setup_app;
  hooks.menu_event = [](App& app, const std::string& id) { run_menu_command(app, id); };
  hooks.page_load = on_page_load;
  hooks.window_event = on_window_event;
  hooks.command = invoke_handler;
  hooks.run_event = on_run_event;

  AppConfig config = build_context_on_thread();
  startup_mark("context");
  register_app_icons();
  UpdaterSettings updates{config.update_endpoints, config.update_public_key};
  auto host = std::make_unique<GtkHost>(std::move(config), std::move(hooks));
  // The framework's plug-ins: the process plug-in, then the updater.
  register_process_plugin(*host);
  register_updater_plugin(*host, updates);
  // The shared services, in this order, before any window exists.
  host->manage(std::make_shared<Registry>());
  host->manage(std::make_shared<GitTracker>());
  host->manage(std::make_shared<fs::FsWatchRegistry>());
  host->manage(std::make_shared<fs::FileFindIndex>());
  host->manage(std::make_shared<lsp::LspRegistry>());
  host->manage(std::make_shared<ProbeState>());
  host->manage(std::make_shared<DragRouter>());
  startup_mark("services");
  running_app = host.get();
  int code = host->run();
  stop_language_servers();
  running_app = nullptr;
  remove_private_temp_dirs();
  std::fflush(nullptr);
  if (restart_requested()) {
    // The confirmations ran in the page before the restart was asked for.
    std::string why = exec_installed_program();
    std::fprintf(stderr, "[tavik] restart failed: %s\n", why.c_str());
    code = 101;
  }
  // Threads of the services may still be running; end without unwinding them.
  std::_Exit(code);
}

}  // namespace tavik

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], tavik::kHttpsHelperArgument) == 0)
    return tavik::https_helper_main(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], tavik::lsp::kGuardArgument) == 0) return tavik::lsp::guard_main();
  tavik::app_main();
}

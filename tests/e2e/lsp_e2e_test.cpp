// Editor buffers talking to a real TypeScript language server: diagnostics,
// completion, go to definition, references, and a server killed under them.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace tavik::e2e;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = fs::path(TAVIK_SOURCE_DIR) / "tests/lsp/fixture";

// The focused editor pane's active path.
const std::string kActivePath =
    "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
    "return p ? p.activePath : ''";

// Puts the caret of the editor's view at the first `needle` (plus `offset`) and
// focuses it; 'missing' while the text is not there.
std::string caret_js(const std::string& needle, int offset) {
  return "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
         "const v = t.editor.core.host.get(p.id).getView(); const i = v.state.doc.toString().indexOf(" + js_string(needle) +
         "); if (i < 0) return 'missing'; v.dispatch({selection: {anchor: i + " + std::to_string(offset) +
         "}}); v.focus(); return 'ok'";
}

std::string caret_at(const std::string& needle, int offset) { return eval(caret_js(needle, offset)); }

int servers_running() {
  return std::system("pgrep -f 'typescript-language-serve[r] --stdio' >/dev/null") == 0 ? 1 : 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(LspE2E, DiagnosticsCompletionDefinitionReferencesAndARestartAfterAKill) {
  if (!fs::exists(kFixture / "node_modules/.bin/typescript-language-server")) {
    GTEST_SKIP() << "the fixture's language server is not installed (build.sh test installs it)";
  }
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path proj = fs::path(app.home()) / "proj";
  fs::create_directories(proj);
  fs::copy(kFixture / "src", proj / "src", fs::copy_options::recursive);
  fs::copy_file(kFixture / "tsconfig.json", proj / "tsconfig.json");
  fs::copy_file(kFixture / "package.json", proj / "package.json");
  fs::create_directory_symlink(kFixture / "node_modules", proj / "node_modules");
  ASSERT_TRUE(page_started());

  // Opening a file with a type error shows its diagnostic.
  const std::string main_ts = (proj / "src/main.ts").string();
  auto t0 = std::chrono::steady_clock::now();
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(main_ts) + ", cwd: " + js_string(proj.string()) +
       "}); return 1");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.cm-lintRange-error'))", "true", std::chrono::seconds(90)), "true")
      << app.stderr_text();
  std::printf("[figure] open to first diagnostic: %.2f s\n", seconds_since(t0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-diagnostic.png")));

  // Completion after "console." offers log.
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  display.x("xdotool key ctrl+End Return type --delay 60 'console.'");
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for("return String([...document.querySelectorAll('.cm-tooltip-autocomplete li')].some(e => e.textContent.startsWith('log')))",
                     "true", std::chrono::seconds(30)),
            "true");
  std::printf("[figure] completion request to list drawn: %.2f s\n", seconds_since(t0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-completion.png")));
  display.x("xdotool key Escape");

  // F12 on a symbol opens its definition in the other file.
  ASSERT_EQ(caret_at("greet('tavik')", 2), "ok");
  display.x("xdotool key F12");
  EXPECT_EQ(wait_for(kActivePath, (proj / "src/util.ts").string(), std::chrono::seconds(30)), (proj / "src/util.ts").string());

  // Shift+F12 lists its references (the definition's file shows its path
  // before its text).
  ASSERT_EQ(wait_for(caret_js("greet(name", 2), "ok", std::chrono::seconds(30)), "ok");
  display.x("xdotool key shift+F12");
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.cm-lsp-reference-panel .cm-lsp-reference').length >= 1)", "true",
                     std::chrono::seconds(30)),
            "true");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-references.png")));
  display.x("xdotool key Escape");

  // A killed server breaks nothing; the next edit starts a new one, which
  // reports diagnostics again.
  ASSERT_EQ(servers_running(), 1);
  ASSERT_EQ(std::system("pkill -f 'typescript-language-serve[r] --stdio'"), 0);
  ASSERT_TRUE(eventually([] { return servers_running() == 0; }));
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(main_ts) + ", cwd: " + js_string(proj.string()) +
       "}); return 1");
  ASSERT_EQ(wait_for(kActivePath, main_ts), main_ts);
  ASSERT_EQ(caret_at("const count", 0), "ok");
  display.x("xdotool type --delay 60 'let x: string = 1;'");
  EXPECT_TRUE(eventually([] { return servers_running() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.cm-lintRange-error').length >= 2)", "true", std::chrono::seconds(60)),
            "true");
  EXPECT_TRUE(app.running());
}

// Stands in for the program in the install-and-restart test: checks the feed
// (through the probe-mode override), downloads, installs over itself and
// re-executes what is now installed. Exit codes tell the test where it stopped.
#include "updates/updater.h"

#include <cstdio>

// The version this stand-in runs as.
constexpr const char* kRunning = "2.0.0";

int main() {
  using namespace tavik;
  UpdateSource source = update_source(UpdaterSettings{{"https://updates.invalid/latest.json"}, ""});
  UpdateCheck check = check_for_update(source, kRunning);
  if (!check.error.empty()) {
    std::fprintf(stderr, "check: %s\n", check.error.c_str());
    return 2;
  }
  if (!check.offer) return 4;
  std::string error;
  auto package = download_update(source, *check.offer, kRunning, {}, &error);
  if (!package) {
    std::fprintf(stderr, "download: %s\n", error.c_str());
    return 2;
  }
  if (auto e = install_program(installed_program_path(), *package)) {
    std::fprintf(stderr, "install: %s\n", e->c_str());
    return 3;
  }
  std::string why = exec_installed_program();
  std::fprintf(stderr, "restart: %s\n", why.c_str());
  return 5;
}

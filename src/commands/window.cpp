// Window, application and settings commands.
#include "commands.h"
#include "user_data.h"

namespace tavik {
namespace {

Answer get_app_profile(Invocation&) {
  auto d = user_data_dir();
  return Answer::ok(Json{{"debug", d.debug}, {"userDir", d.dir}});
}

Answer get_locale(Invocation&) {
  std::string v;
  // An empty LC_ALL counts as unset, so LANG is tried next.
  if (!env_text("LC_ALL", &v) || v.empty()) {
    if (!env_text("LANG", &v)) v.clear();
  }
  // Keeps the language part: "de_DE.UTF-8" becomes "de". Without a separator the whole value
  // stays, and an empty one becomes "en" below.
  v = v.substr(0, v.find_first_of("_."));
  if (v.empty()) v = "en";
  return Answer::ok(v);
}

constexpr CommandDef kCommands[] = {
    {"get_app_profile", Mode::Plain, get_app_profile},
    {"get_locale", Mode::Plain, get_locale},
};

}  // namespace

std::span<const CommandDef> window_commands() { return kCommands; }

}  // namespace tavik

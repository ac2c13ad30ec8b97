/*
 * Takes a page request from its name to its answer. The dispatcher finds the command in the area
 * tables, wraps the request in an Invocation and runs the body at once or on a task, then hands
 * the result to the responder. Argument readers report bad input by throwing ArgError, which
 * becomes the rejection text; record readers throw ReadError, which gains the key and command name
 * on the way. A deferred answer leaves the responder to the body.
 */
#include "commands.h"

#include "platform/tasks.h"

#include <cstring>
#include <exception>

namespace tavik {

namespace {

// Every area's table. Matching walks them comparing lengths first; the names
// are constants, so nothing is built at start-up and nothing is allocated.
std::span<const CommandDef> (*const kTables[])() = {
    window_commands,
    fs_commands,
    lsp_commands,
    git_commands,
    pty_commands,
    agent_commands,
    probe_commands,
    transfer_commands,
    native_commands,
    input_commands,
    mouse_commands,
    clipboard_commands,
};

// These bounds reject a name before any table is walked. A command with a name shorter or longer
// than this is never found, so adding one means moving the bound.
constexpr size_t kShortestName = 6;
constexpr size_t kLongestName = 29;

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The replace handler matters: with the default one, dump throws on invalid UTF-8, and the
      // description of a bad argument would itself fail.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string read_string(const Json& value) {
  if (!value.is_string()) throw ReadError{invalid_type(value, "a string")};
  return value.get<std::string>();
}

Invocation::Invocation(App& app, Request request) : app_(app), request_(std::move(request)) {}

std::string Invocation::invalid_args(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + name() + "`: " + std::string(reason);
}

// A missing key, a null value and a body that is not an object all read as absent. A bytes payload
// still throws, even though the argument is optional. The pointer refers into the request body, so
// it must not outlive this Invocation.
const Json* Invocation::optional(std::string_view key) {
  if (!request_.body) {
    throw ArgError{invalid_args(key, "command " + name() + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload")};
  }
  const Json& body = *request_.body;
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike optional(), a null counts as present here, so {"path": null} fails later as a wrong type,
// not as a missing key.
const Json& Invocation::required(std::string_view key) {
  if (!request_.body) {
    throw ArgError{invalid_args(key, "command " + name() + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload")};
  }
  const Json& body = *request_.body;
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) return *it;
  }
  throw ArgError{invalid_args(key, "command " + name() + " missing required key " + std::string(key))};
}

void Invocation::mismatch(std::string_view key, const Json& value, std::string_view expected) const {
  throw ArgError{invalid_args(key, invalid_type(value, expected))};
}

void Invocation::out_of_range(std::string_view key, const Json& value, std::string_view expected) const {
  throw ArgError{invalid_args(key, "invalid value: " + describe_json(value) + ", expected " + std::string(expected))};
}

// With {"path": 5}, fs_read is rejected with "invalid args `path` for command `fs_read`: invalid
// type: integer `5`, expected a string".
std::string Invocation::str(std::string_view key) {
  const Json& v = required(key);
  if (!v.is_string()) mismatch(key, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> Invocation::opt_str(std::string_view key) {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) mismatch(key, *v, "a string");
  return v->get<std::string>();
}

bool Invocation::boolean(std::string_view key) {
  const Json& v = required(key);
  if (!v.is_boolean()) mismatch(key, v, "a boolean");
  return v.get<bool>();
}

std::optional<bool> Invocation::opt_bool(std::string_view key) {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) mismatch(key, *v, "a boolean");
  return v->get<bool>();
}

// Integers are accepted too and converted, so 3 reads as 3.0.
double Invocation::number(std::string_view key) {
  const Json& v = required(key);
  if (!v.is_number()) mismatch(key, v, "f64");
  return v.get<double>();
}

std::optional<double> Invocation::opt_number(std::string_view key) {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) mismatch(key, *v, "f64");
  return v->get<double>();
}

// One element that is not a string rejects the whole list. It throws ReadError because the key is
// not known here; record() and opt_record() add it.
static std::vector<std::string> string_list(const Json& v) {
  if (!v.is_array()) throw ReadError{invalid_type(v, "a sequence")};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_string(e));
  return out;
}

std::vector<std::string> Invocation::strings(std::string_view key) { return record(key, string_list); }

std::optional<std::vector<std::string>> Invocation::opt_strings(std::string_view key) {
  return opt_record(key, string_list);
}

Json Invocation::json_list(std::string_view key) {
  const Json& v = required(key);
  if (!v.is_array()) mismatch(key, v, "a sequence");
  return v;
}

ChannelPtr Invocation::channel(std::string_view key) {
  const Json& v = required(key);
  ChannelPtr ch = app_.channel(v, request_.window);
  if (!ch) throw ArgError{invalid_args(key, "invalid type: " + describe_json(v) + ", expected a channel")};
  return ch;
}

// The window is not a body argument, so this text carries no key or command name.
WindowPtr Invocation::window() {
  if (!request_.window) throw ArgError{"current webview is not a WebviewWindow"};
  return request_.window;
}

const CommandDef* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (auto table : kTables) {
    for (const CommandDef& def : table()) {
      // Equal lengths are checked first, which keeps memcmp within both names. If two tables held
      // the same name, the earlier one in kTables would win.
      if (def.name.size() == name.size() && std::memcmp(def.name.data(), name.data(), name.size()) == 0) return &def;
    }
  }
  return nullptr;
}

namespace {

// A deferred answer must return before the responder is touched, or the request would be answered
// twice. An error takes precedence over a value.
void answer(const ResponderPtr& responder, Answer&& a) {
  if (a.deferred) return;
  if (a.error) {
    responder->reject(std::move(*a.error));
  } else {
    responder->resolve(std::move(a.value));
  }
}

void run(const CommandDef& def, Invocation& inv) {
  try {
    answer(inv.responder(), def.run(inv));
  } catch (const ArgError& e) {
    inv.responder()->reject(e.text);
  }
}

}  // namespace

bool invoke_handler(App& app, Request request) {
  const CommandDef* def = find_command(request.name);
  // The responder is still unused at this point, which leaves the caller free to answer an unknown
  // name.
  if (!def) return false;
  if (def->mode == Mode::Plain) {
    // This Invocation ends with the call, so a Plain body that defers must keep its own hold on
    // the responder.
    Invocation inv(app, std::move(request));
    try {
      run(*def, inv);
    } catch (const std::exception& e) {
      inv.responder()->reject(e.what());
    }
    return true;
  }
  // The task can outlive this call, so it shares ownership of the Invocation instead of referring
  // to a local.
  auto inv = std::make_shared<Invocation>(app, std::move(request));
  tasks::spawn([def, inv] {
    try {
      run(*def, *inv);
    } catch (const std::exception& e) {
      // Work that ended without a result answers as a failed join.
      if (def->name == "fs_find") {
        // Here fs_find passes on the bare exception text, while other commands put their name and
        // "join:" before it.
        inv->responder()->reject(e.what());
      } else {
        inv->responder()->reject(std::string(def->name) + " join: " + e.what());
      }
    }
  });
  return true;
}

}  // namespace tavik

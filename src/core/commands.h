// The page's commands: one dispatcher, the argument readers every command
// shares, and the tables of commands each area contributes.
#pragma once

#include "platform/app.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// One request of a page for one of the program's own commands.
struct Request {
  std::string name;
  std::optional<Json> body;  // none: the call carried a raw bytes payload
  WindowPtr window;          // null: the caller is not a window with a web view
  ResponderPtr responder;
};

// What a command body answers. `deferred` means the body keeps the responder
// and answers later, from any thread.
struct Answer {
  Json value;
  std::optional<std::string> error;
  bool deferred = false;

  static Answer ok(Json value = nullptr) { return Answer{std::move(value), std::nullopt, false}; }
  static Answer fail(std::string text) { return Answer{nullptr, std::move(text), false}; }
  static Answer later() { return Answer{nullptr, std::nullopt, true}; }
};

// Thrown by argument readers; carries the whole answer text.
struct ArgError {
  std::string text;
};

// Thrown by record readers with the reason only; the argument reader wraps it
// into "invalid args `key` for command `name`: reason".
struct ReadError {
  std::string reason;
};

// The JSON reader's descriptions of a value, shared by every reader.
std::string describe_json(const Json& value);  // "integer `5`", "string \"x\"", "map", ...
std::string invalid_type(const Json& value, std::string_view expected);

// Reads a string field of a record (throws ReadError with "expected a string").
std::string read_string(const Json& value);

class Invocation {
 public:
  Invocation(App& app, Request request);

  App& app() { return app_; }
  const std::string& name() const { return request_.name; }
  const ResponderPtr& responder() const { return request_.responder; }

  // Body arguments, read by key in the command's order.
  std::string str(std::string_view key);
  std::optional<std::string> opt_str(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  double number(std::string_view key);
  std::optional<double> opt_number(std::string_view key);
  std::vector<std::string> strings(std::string_view key);
  std::optional<std::vector<std::string>> opt_strings(std::string_view key);
  Json json_list(std::string_view key);  // a JSON array, elements unread
  ChannelPtr channel(std::string_view key);

  template <class Int>
  Int integer(std::string_view key) {
    return read_integer<Int>(key, required(key));
  }
  template <class Int>
  std::optional<Int> opt_integer(std::string_view key) {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return read_integer<Int>(key, *v);
  }

  // A record read by `reader`, which throws ReadError with the reason.
  template <class Reader>
  auto record(std::string_view key, Reader&& reader) -> decltype(reader(std::declval<const Json&>())) {
    const Json& v = required(key);
    try {
      return reader(v);
    } catch (const ReadError& e) {
      throw ArgError{invalid_args(key, e.reason)};
    }
  }
  template <class Reader>
  auto opt_record(std::string_view key, Reader&& reader)
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    try {
      return reader(*v);
    } catch (const ReadError& e) {
      throw ArgError{invalid_args(key, e.reason)};
    }
  }

  // Injected values.
  WindowPtr window();
  // The calling window, or null when the caller is not one.
  WindowPtr opt_window() { return request_.window; }
  template <class T>
  std::shared_ptr<T> service(std::string_view key) {
    auto s = app_.state<T>();
    if (!s) {
      throw ArgError{"state not managed for field `" + std::string(key) + "` on command `" + name() +
                     "`. You must call `.manage()` before using this command"};
    }
    return s;
  }

  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  const Json& required(std::string_view key);
  const Json* optional(std::string_view key);
  [[noreturn]] void mismatch(std::string_view key, const Json& value, std::string_view expected) const;

  template <class Int>
  Int read_integer(std::string_view key, const Json& v) const {
    constexpr std::string_view expected = int_name<Int>();
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) out_of_range(key, v, expected);
      return static_cast<Int>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<int64_t>();
      if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
        out_of_range(key, v, expected);
      return static_cast<Int>(i);
    }
    mismatch(key, v, expected);
  }
  [[noreturn]] void out_of_range(std::string_view key, const Json& v, std::string_view expected) const;

  template <class Int>
  static constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<Int, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, uint64_t>) return "usize";
    else if constexpr (std::is_same_v<Int, int32_t>) return "i32";
    else if constexpr (std::is_same_v<Int, int64_t>) return "i64";
    else static_assert(sizeof(Int) == 0, "unsupported integer kind");
  }

  App& app_;
  Request request_;
};

enum class Mode {
  Plain,  // runs inside the dispatch, on the main thread
  Async,  // runs on a worker; may block
};

struct CommandDef {
  std::string_view name;
  Mode mode;
  Answer (*run)(Invocation&);
};

// The dispatcher: true when `request.name` is one of the program's commands
// (it is then answered exactly once, now or later); false for any other name,
// which the framework answers with "Command {name} not found".
bool invoke_handler(App& app, Request request);

// Finds a command by exact name; null when there is none.
const CommandDef* find_command(std::string_view name);

// Where `set_window_appearance` sends the background while native panes are
// on; until the native panes install one, the background is not used.
void set_backdrop_color_handler(std::function<void(const std::string&)> handler);

// Each area's commands, defined beside their bodies.
std::span<const CommandDef> window_commands();
std::span<const CommandDef> fs_commands();
std::span<const CommandDef> lsp_commands();
std::span<const CommandDef> git_commands();
std::span<const CommandDef> pty_commands();
std::span<const CommandDef> agent_commands();
std::span<const CommandDef> probe_commands();
std::span<const CommandDef> transfer_commands();
std::span<const CommandDef> native_commands();
std::span<const CommandDef> input_commands();
std::span<const CommandDef> mouse_commands();
std::span<const CommandDef> clipboard_commands();

}  // namespace tavik

#include "pane_input.h"

#include "core/commands.h"
#include "core/key_trace.h"
#include "pane_engine.h"
#include "pane_mouse.h"
#include "sessions/pty.h"
#include "vt/ghostty.h"

#include <vector>

namespace tavik {

namespace {

struct CodeEntry {
  std::string_view code;
  int key;
};

// Codes outside the letter and digit runs, with the library's numbers.
constexpr CodeEntry kCodes[] = {
    {"Backquote", 1},      {"Backslash", 2},       {"BracketLeft", 3},     {"BracketRight", 4},
    {"Comma", 5},          {"Equal", 16},          {"IntlBackslash", 17},  {"IntlRo", 18},
    {"IntlYen", 19},       {"Minus", 46},          {"Period", 47},         {"Quote", 48},
    {"Semicolon", 49},     {"Slash", 50},          {"Backspace", 53},      {"ContextMenu", 55},
    {"Enter", 58},         {"Space", 63},          {"Tab", 64},            {"Delete", 68},
    {"End", 69},           {"Home", 71},           {"Insert", 72},         {"PageDown", 73},
    {"PageUp", 74},        {"ArrowDown", 75},      {"ArrowLeft", 76},      {"ArrowRight", 77},
    {"ArrowUp", 78},       {"NumpadAdd", 90},      {"NumpadComma", 94},    {"NumpadDecimal", 95},
    {"NumpadDivide", 96},  {"NumpadEnter", 97},    {"NumpadEqual", 98},    {"NumpadMultiply", 104},
    {"NumpadSubtract", 107}, {"Escape", 120},
};

}  // namespace

namespace {

MappedKey letter_key(char lower) { return MappedKey{20 + (lower - 'a'), static_cast<uint32_t>(lower)}; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<MappedKey> map_key_code(std::string_view code, std::string_view text) {
  // The letter the layout types on the key (French AZERTY's A is on the US
  // Q key); a letter key whose layout types none (Russian, Greek) has the
  // letter of its place on a US keyboard, and one that types a symbol there
  // (AZERTY's comma on the US M key) is that symbol, with no key of its own.
  const bool one_ascii = text.size() == 1 && text[0] > 0x20 && text[0] < 0x7f;
  if (one_ascii && ascii_letter(text[0])) return letter_key(ascii_lower(text[0]));
  if (code.starts_with("Key")) {
    if (code.size() != 4 || code[3] < 'A' || code[3] > 'Z') return std::nullopt;
    if (one_ascii) return MappedKey{0, 0};
    return letter_key(static_cast<char>('a' + (code[3] - 'A')));
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return MappedKey{6 + (code[5] - '0'), static_cast<uint32_t>(code[5])};
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return MappedKey{80 + (code[6] - '0'), 0};
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < code.size(); ++i) {
      if (code[i] < '0' || code[i] > '9') return std::nullopt;
      n = n * 10 + (code[i] - '0');
    }
    if (code[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return MappedKey{120 + n, 0};
  }
  for (const auto& e : kCodes)
    if (e.code == code) return MappedKey{e.key, 0};
  return std::nullopt;
}

uint8_t library_mods(uint8_t m) { return static_cast<uint8_t>(((m & 7) << 1) | ((m >> 3) & 1)); }

std::optional<std::string> encode_pane_key(const std::string& pane_id, const MappedKey& key, uint8_t page_mods,
                                           const std::optional<std::string>& text) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine || !engine->key_encoder || !engine->key_event) return std::nullopt;
  ghostty_key_encoder_setopt_from_terminal(engine->key_encoder, engine->terminal);
  ghostty_key_event_set_action(engine->key_event, 1);
  ghostty_key_event_set_key(engine->key_event, key.key);
  ghostty_key_event_set_mods(engine->key_event, library_mods(page_mods));
  // The event keeps a pointer to its text, so the engine owns the copy.
  engine->key_text = text.value_or("");
  ghostty_key_event_set_utf8(engine->key_event, engine->key_text.empty() ? nullptr : engine->key_text.data(),
                             engine->key_text.size());
  ghostty_key_event_set_unshifted_codepoint(engine->key_event, key.unshifted);
  std::vector<char> out(16);
  size_t written = 0;
  GhosttyResult r = ghostty_key_encoder_encode(engine->key_encoder, engine->key_event, out.data(), out.size(), &written);
  if (r == GHOSTTY_OUT_OF_SPACE && written > out.size()) {
    out.resize(written);
    r = ghostty_key_encoder_encode(engine->key_encoder, engine->key_event, out.data(), out.size(), &written);
  }
  if (r != GHOSTTY_SUCCESS) return std::nullopt;
  return std::string(out.data(), written);
}

void pane_key_event(App& app, const std::string& pane_id, std::string_view code, std::optional<std::string> text,
                    uint8_t mods) {
  auto key = map_key_code(code, text.value_or(""));
  if (!key) return;
  key_trace(pane_id, KeyStage::Key);
  App* a = &app;
  app.post_main([a, pane_id, key = *key, mods, text = std::move(text)] {
    auto bytes = encode_pane_key(pane_id, key, mods, text);
    if (bytes && !bytes->empty()) type_into_pane(*a, pane_id, *bytes);
  });
}

void type_into_pane(App& app, const std::string& pane_id, std::string_view bytes) {
  // Typing ends a selection and brings the view back to where the typing shows.
  if (!pane_selection_text(pane_id).empty()) clear_pane_selection(app, pane_id);
  scroll_pane_to_bottom(pane_id);
  note_pane_typed(pane_id);
  key_trace(pane_id, KeyStage::Written);  // before: the echo may be read before the write returns
  write_session_input(app, pane_id, bytes);
}

namespace {

Answer ghostty_pane_key_event(Invocation& inv) {
  std::string id = inv.str("id");
  std::string code = inv.str("code");
  auto text = inv.opt_str("text");
  auto mods = inv.integer<uint8_t>("mods");
  pane_key_event(inv.app(), id, code, std::move(text), mods);
  return Answer::ok();
}

constexpr CommandDef kCommands[] = {
    {"ghostty_pane_key_event", Mode::Plain, ghostty_pane_key_event},
};

}  // namespace

std::span<const CommandDef> input_commands() { return kCommands; }

}  // namespace tavik

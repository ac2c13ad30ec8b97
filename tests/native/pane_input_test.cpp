// Keys typed into a native pane: the code table, the modifier bits and the
// bytes the pane's terminal sends for them under its current modes.
#include "native/pane_fixture.h"
#include "native/pane_input.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::testing;

TEST(PaneKeys, CodesMapToTheLibrarysKeys) {
  struct Case {
    const char* code;
    std::optional<MappedKey> key;
  };
  Case cases[] = {
      {"KeyA", MappedKey{20, 'a'}},   {"KeyZ", MappedKey{45, 'z'}},     {"Digit1", MappedKey{7, '1'}},
      {"Digit0", MappedKey{6, '0'}},  {"Enter", MappedKey{58, 0}},      {"NumpadEnter", MappedKey{97, 0}},
      {"Numpad7", MappedKey{87, 0}},  {"F1", MappedKey{121, 0}},        {"F12", MappedKey{132, 0}},
      {"ArrowUp", MappedKey{78, 0}},  {"Escape", MappedKey{120, 0}},    {"NumpadSubtract", MappedKey{107, 0}},
      {"keyA", std::nullopt},         {"Key", std::nullopt},            {"KeyAB", std::nullopt},
      {"Keya", std::nullopt},         {"F13", std::nullopt},            {"F0", std::nullopt},
      {"F01", std::nullopt},          {"ShiftLeft", std::nullopt},      {"CapsLock", std::nullopt},
      {"NumLock", std::nullopt},      {"NumpadParenLeft", std::nullopt}, {"", std::nullopt},
      {"enter", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_key_code(c.code), c.key) << c.code;
}

// A letter is the one the layout types on the key; a layout of another
// script leaves the key the letter of its US place.
TEST(PaneKeys, LettersFollowTheLayout) {
  struct Case {
    const char* layout;
    const char* code;
    const char* text;
    std::optional<MappedKey> key;
  };
  const Case cases[] = {
      {"French", "KeyQ", "a", MappedKey{20, 'a'}},       {"French", "KeyA", "q", MappedKey{36, 'q'}},
      {"French", "KeyW", "Z", MappedKey{45, 'z'}},       {"French", "Semicolon", "m", MappedKey{32, 'm'}},
      {"French", "KeyM", ",", MappedKey{0, 0}},          {"German", "KeyY", "z", MappedKey{45, 'z'}},
      {"German", "KeyZ", "y", MappedKey{44, 'y'}},       {"Russian", "KeyC", "с", MappedKey{22, 'c'}},
      {"Russian", "KeyT", "Е", MappedKey{39, 't'}},      {"Greek", "KeyC", "ψ", MappedKey{22, 'c'}},
      {"a dead key", "KeyA", "", MappedKey{20, 'a'}},    {"US", "Digit1", "!", MappedKey{7, '1'}},
      {"US", "Period", ".", MappedKey{47, 0}},           {"US", "F7", "", MappedKey{127, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(map_key_code(c.code, c.text), c.key) << c.layout << " " << c.code << " " << c.text;
}

TEST(PaneKeys, ModifierBitsMoveToTheLibrarysOrder) {
  EXPECT_EQ(library_mods(8), 1);   // shift
  EXPECT_EQ(library_mods(1), 2);   // ctrl
  EXPECT_EQ(library_mods(2), 4);   // alt
  EXPECT_EQ(library_mods(4), 8);   // meta
  EXPECT_EQ(library_mods(5), 10);  // ctrl and meta
  EXPECT_EQ(library_mods(17), 2);  // high bits ignored
}

TEST_F(PaneTest, KeysAreEncodedUnderTheTerminalsModes) {
  upsert("t9", 20, 5);
  auto key = [](const char* code, uint8_t mods, std::optional<std::string> text) {
    return encode_pane_key("t9", *map_key_code(code), mods, text).value_or("<none>");
  };
  EXPECT_EQ(key("KeyA", 8, "A"), "A");
  EXPECT_EQ(key("KeyA", 0, "a"), "a");
  EXPECT_EQ(key("KeyC", 1, std::nullopt), "\x03");
  EXPECT_EQ(key("Enter", 0, std::nullopt), "\r");
  EXPECT_EQ(key("ArrowUp", 0, std::nullopt), "\x1b[A");
  write_pane_vt("t9", "\x1b[?1h");  // cursor keys in application mode
  EXPECT_EQ(key("ArrowUp", 0, std::nullopt), "\x1bOA");
  EXPECT_EQ(key("KeyA", 0, ""), key("KeyA", 0, std::nullopt));  // an empty text counts as none
  write_pane_vt("t9", "\x1b[?1l");

  // Chords no binding takes, as xterm sends them (page bits: 1 ctrl, 2 alt, 8 shift).
  auto typed = [](const char* code, uint8_t mods, const char* text) {
    return encode_pane_key("t9", *map_key_code(code, text), mods, std::string(text)).value_or("<none>");
  };
  EXPECT_EQ(typed("KeyX", 1 | 2, "x"), "\x1b\x18");
  EXPECT_EQ(typed("KeyE", 1 | 8, "E"), "\x05");
  EXPECT_EQ(typed("Minus", 1 | 8, "_"), "\x1f");
  EXPECT_EQ(typed("Slash", 1, "/"), "\x1f");
  EXPECT_EQ(typed("Period", 1, "."), ".");
  EXPECT_EQ(typed("KeyY", 1, "z"), "\x1a");         // German Ctrl+Z
  EXPECT_EQ(typed("KeyQ", 1, "a"), "\x01");         // French Ctrl+A
  EXPECT_EQ(typed("KeyM", 1, ","), ",");             // French Ctrl+, is no Enter
  EXPECT_EQ(typed("KeyC", 1, "\xd1\x81"), "\x03");  // Russian Ctrl+С
  // A program that asked for distinct codes gets them.
  write_pane_vt("t9", "\x1b[>4;2m");
  EXPECT_EQ(typed("KeyE", 1 | 8, "E"), "\x1b[27;6;69~");
  write_pane_vt("t9", "\x1b[>4;0m\x1b[>1u");
  EXPECT_EQ(typed("KeyE", 1 | 8, "E"), "\x1b[101;6u");
  write_pane_vt("t9", "\x1b[<u");
  EXPECT_FALSE(encode_pane_key("nope", *map_key_code("KeyA"), 0, "a"));
}

TEST_F(PaneTest, TheKeyCommandAnswersNullWhateverTheKey) {
  for (const char* code : {"KeyA", "F13", ""})
    EXPECT_EQ(call(app, "ghostty_pane_key_event", Json{{"id", "nope"}, {"code", code}, {"mods", 0}}).value, nullptr);
  EXPECT_EQ(*call(app, "ghostty_pane_key_event", Json{{"id", "t1"}, {"code", "KeyA"}, {"mods", 300}}).error,
            "invalid args `mods` for command `ghostty_pane_key_event`: invalid value: integer `300`, expected u8");
}

// The page of the pane's window knows whether the program takes the
// scrolling keys: told on every change, whatever wrote it, and again to a
// page that shows the engine without having seen it change.
TEST_F(PaneTest, EveryPageThatShowsAPaneHearsWhetherItsProgramTakesTheScrollingKeys) {
  add_session("t1", "main");
  upsert("t1", 80, 24);
  auto told = [&] {
    app.run_posted();
    std::vector<std::string> out;
    for (const auto& e : app.events())
      if (e.name == "native-pane/keys" && e.payload.at("id") == "t1")
        out.push_back(e.target + (e.payload.at("program").get<bool>() ? " takes" : " leaves"));
    app.clear_events();
    return out;
  };
  using Told = std::vector<std::string>;
  write_pane_vt("t1", "\x1b[?1049h\x1b[?1000h");
  EXPECT_EQ(told(), (Told{"main takes"}));
  write_pane_vt("t1", "more output");
  EXPECT_EQ(told(), Told{});

  // Placed again by the same page: nothing new. By the page loaded after it: told again.
  upsert("t1", 80, 24);
  EXPECT_EQ(told(), Told{});
  forget_pane_pages("main");
  upsert("t1", 80, 24);
  EXPECT_EQ(told(), (Told{"main takes"}));

  // Moved to another window: its page hears it.
  auto detached = app.add_window("detach-1");
  with_session(*registry, "t1", [](Session& s) { s.window_label = "detach-1"; });
  upsert("t1", 80, 24, detached);
  EXPECT_EQ(told(), (Told{"detach-1 takes"}));

  feed_pane_output(app, "t1", "\x1b[?1000l\x1b[?1049l");
  wait_pane_output();
  EXPECT_EQ(told(), (Told{"detach-1 leaves"}));
}

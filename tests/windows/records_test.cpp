// The readers of pane records: which forms are accepted, which value is
// examined first when several are wrong, and the exact reasons.
#include "support/fake_app.h"
#include "windows/app_menu.h"
#include "windows/drag_router.h"
#include "windows/pane_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavik {
namespace {

using Reader = std::function<Json(const Json&)>;

// Each reader gives the record back in its written form, so a case can say
// what was read.
Json detach_written(const Json& v) {
  // Whatever is not a DetachTerminal is taken to be a DetachEditor. For some other alternative
  // std::get would throw std::bad_variant_access, which run does not turn into text, so a new kind
  // of pane needs a branch here.
  auto p = read_pane_detach_payload(v);
  // The outer key says which alternative was chosen, so a case fails when the right id is read
  // into the wrong kind.
  if (auto* t = std::get_if<DetachTerminal>(&p)) return Json{{"terminal", t->id}};
  return Json{{"editor", to_json(std::get<DetachEditor>(p).pane)}};
}
// Unlike detach_written, this compares the writer's own form, tag included: the keys come out as
// kind, id, title, cwd however the input ordered them, so the cases fix the writer's key order
// too.
Json drop_written(const Json& v) { return to_json(read_pane_drag_drop_payload(v)); }
Json meta_written(const Json& v) { return to_json(read_pane_drag_meta(v)); }

// The text members are borrowed pointers. A string built at run time has to stay in a local that
// outlasts the table.
struct Case {
  const char* name;
  Reader reader;
  const char* input;
  // No JSON text begins with an exclamation mark, so a reason can never be mistaken for a written
  // record.
  const char* expected;  // the written record, or "!" and the reason
};

// Turns either outcome into one string, so accepted and refused inputs share a table. Only
// ReadError is translated: a typing slip in a case's JSON makes Json::parse throw something else,
// which leaves run and ends the whole test instead of failing one row.
std::string run(const Case& c) {
  try {
    // dump without arguments writes the compact form, so an expected record must have no spaces
    // between tokens and must list its keys in the order of the writer.
    return c.reader(Json::parse(c.input)).dump();
  } catch (const ReadError& e) {
    return "!" + e.reason;
  }
}

// Used both as input and, unchanged, as expected output, so it has to be in the written form
// already. Keys in another order would still be read, but the comparison would fail. The texts new
// and old differ so that swapping text and savedText would show.
constexpr const char* kPane =
    R"({"id":"p1","cwd":"/w","files":[{"path":"/w/a.rs"}],"activePath":"/w/a.rs","dirty":[{"path":"/w/a.rs","text":"new","savedText":"old"}]})";

// The pane is pasted in as raw text, not quoted or escaped, so it must be valid JSON by itself.
std::string with_pane(const std::string& pane) { return R"({"kind":"editor","pane":)" + pane + "}"; }

// The tag is settled before the other values are looked at: kind shell with id 5 complains about
// shell, not about 5. In the array form the tag is the first element and is not counted, so a lone
// terminal tag has length 0 and terminal, t3, x has length 2. An empty array has no tag at all and
// gives the missing field reason, not a length.
TEST(PaneRecords, DetachPayloadForms) {
  // Kept in a named local because the table stores its c_str pointer; a temporary would be gone
  // before the loop runs.
  const std::string editor = with_pane(kPane);
  // Wraps the same kPane text, so a field that was dropped, renamed or reordered between reading
  // and writing makes the editor case fail.
  const std::string editor_written = std::string(R"({"editor":)") + kPane + "}";
  // Keys that the chosen kind does not use are skipped, not checked: a terminal passes with pane
  // set to 7 or to a malformed record. A key differing from kind in case alone counts as such an
  // unused key, which leaves the tag missing.
  const Case cases[] = {
      {"terminal", detach_written, R"({"kind":"terminal","id":"t3"})", R"({"terminal":"t3"})"},
      {"keys in another order", detach_written, R"({"id":"t3","kind":"terminal"})", R"({"terminal":"t3"})"},
      {"other keys never examined", detach_written, R"({"kind":"terminal","id":"t3","pane":7,"extra":null})",
       R"({"terminal":"t3"})"},
      {"empty id", detach_written, R"({"kind":"terminal","id":""})", R"({"terminal":""})"},
      {"no tag", detach_written, R"({"id":"t3"})", "!missing field `kind`"},
      {"empty array", detach_written, "[]", "!missing field `kind`"},
      {"tag in another case", detach_written, R"({"kind":"Terminal","id":"t3"})",
       "!unknown variant `Terminal`, expected `terminal` or `editor`"},
      {"\"Kind\" is an ordinary key", detach_written, R"({"Kind":"terminal","id":"t3"})", "!missing field `kind`"},
      {"tag not a string", detach_written, R"({"kind":1})", "!invalid type: integer `1`, expected variant identifier"},
      {"tag fails before the buffered id", detach_written, R"({"kind":"shell","id":5})",
       "!unknown variant `shell`, expected `terminal` or `editor`"},
      {"id not a string", detach_written, R"({"kind":"terminal","id":5})",
       "!invalid type: integer `5`, expected a string"},
      {"id null", detach_written, R"({"kind":"terminal","id":null})", "!invalid type: null, expected a string"},
      {"id missing", detach_written, R"({"kind":"terminal"})", "!missing field `id`"},
      {"a number", detach_written, "3", "!invalid type: integer `3`, expected internally tagged enum PaneDetachPayload"},
      {"null", detach_written, "null", "!invalid type: null, expected internally tagged enum PaneDetachPayload"},
      {"a string", detach_written, R"("t\"3")",
       "!invalid type: string \"t\\\"3\", expected internally tagged enum PaneDetachPayload"},
      {"array", detach_written, R"(["terminal","t3"])", R"({"terminal":"t3"})"},
      {"array too short", detach_written, R"(["terminal"])",
       "!invalid length 0, expected struct variant PaneDetachPayload::Terminal with 1 element"},
      {"array too long", detach_written, R"(["terminal","t3","x"])", "!invalid length 2, expected 1 element in sequence"},
      {"array with a bad tag", detach_written, R"([2.5,"t3"])",
       "!invalid type: floating point `2.5`, expected variant identifier"},
      {"editor", detach_written, editor.c_str(), editor_written.c_str()},
      {"editor array", detach_written, R"(["editor"])",
       "!invalid length 0, expected struct variant PaneDetachPayload::Editor with 1 element"},
      {"malformed pane beside a terminal tag", detach_written, R"({"kind":"terminal","id":"t1","pane":{"id":1}})",
       R"({"terminal":"t1"})"},
  };
  // EXPECT_EQ carries on after a failure, so one run reports each wrong row, and the name is what
  // tells the rows apart.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// Two orders apply. Wrong values are met in byte order of their keys, so with id 2 and activePath
// 1 the reason names 1. Missing fields are named in declaration order, so an empty pane reports
// id, although activePath sorts first.
TEST(PaneRecords, EditorPaneIsReadFieldByFieldInByteOrder) {
  // Array forms are positional in declaration order: id, cwd, files, activePath, dirty. These
  // records have no tag to set aside, so the length is that of the whole array: six elements are
  // reported as 6 against 5. Too few elements names the struct in the reason, too many does not.
  // The same holds for the nested file and dirty entries.
  const Case cases[] = {
      {"empty lists", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[]}})",
       R"({"editor":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[]}})"},
      {"dirty missing", detach_written, R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[],"activePath":""}})",
       "!missing field `dirty`"},
      {"first missing in declaration order", detach_written, R"({"kind":"editor","pane":{}})",
       "!missing field `id`"},
      {"files an object", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":{},"activePath":"","dirty":[]}})",
       "!invalid type: map, expected a sequence"},
      {"file entry a string", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":["main.rs"],"activePath":"","dirty":[]}})",
       "!invalid type: string \"main.rs\", expected struct FileRefDto"},
      {"file entry as an array", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[["main.rs"]],"activePath":"","dirty":[]}})",
       R"({"editor":{"id":"p","cwd":"/","files":[{"path":"main.rs"}],"activePath":"","dirty":[]}})"},
      {"file entry array too long", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[["a","b"]],"activePath":"","dirty":[]}})",
       "!invalid length 2, expected 1 element in sequence"},
      {"activePath sorts before id", detach_written,
       R"({"kind":"editor","pane":{"id":2,"cwd":"/","files":[],"activePath":1,"dirty":[]}})",
       "!invalid type: integer `1`, expected a string"},
      {"dirty entry array too short", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[["a","b"]]}})",
       "!invalid length 2, expected struct DirtyBufferDto with 3 elements"},
      {"dirty entry: savedText sorts before text", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[{"path":"a","text":1,"savedText":true}]}})",
       "!invalid type: boolean `true`, expected a string"},
      {"dirty entry not a record", detach_written,
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[-4]}})",
       "!invalid type: integer `-4`, expected struct DirtyBufferDto"},
      {"pane as an array", detach_written, R"({"kind":"editor","pane":["p","/",[],"",[]]})",
       R"({"editor":{"id":"p","cwd":"/","files":[],"activePath":"","dirty":[]}})"},
      {"pane array too short", detach_written, R"({"kind":"editor","pane":["p","/"]})",
       "!invalid length 2, expected struct EditorPaneDetachDto with 5 elements"},
      {"pane array too long", detach_written, R"({"kind":"editor","pane":["p","/",[],"",[],0]})",
       "!invalid length 6, expected 5 elements in sequence"},
      {"pane not a record", detach_written, R"({"kind":"editor","pane":"p"})",
       "!invalid type: string \"p\", expected struct EditorPaneDetachDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// A dropped terminal carries three fields after its tag, where a detached one carries just the id.
// The tag is again left out of the length: terminal, t1, Shell is reported as 2 of 3, and a null
// added after the cwd still counts, giving 4.
TEST(PaneRecords, DropPayloadForms) {
  // With title 1 and cwd 2 both wrong, the reason names 2, since cwd sorts before title. The
  // editor row gives its pane keys in reverse, and they come back in declaration order.
  const Case cases[] = {
      {"terminal", drop_written, R"({"title":"Shell","cwd":"/w","id":"t1","kind":"terminal"})",
       R"({"kind":"terminal","id":"t1","title":"Shell","cwd":"/w"})"},
      {"title missing", drop_written, R"({"kind":"terminal","id":"t1"})", "!missing field `title`"},
      {"cwd sorts before title", drop_written, R"({"kind":"terminal","id":"t1","title":1,"cwd":2})",
       "!invalid type: integer `2`, expected a string"},
      {"array too short", drop_written, R"(["terminal","t1","Shell"])",
       "!invalid length 2, expected struct variant PaneDragDropPayload::Terminal with 3 elements"},
      {"array", drop_written, R"(["terminal","t1","Shell","/w"])",
       R"({"kind":"terminal","id":"t1","title":"Shell","cwd":"/w"})"},
      {"array too long", drop_written, R"(["terminal","t1","Shell","/w",null])",
       "!invalid length 4, expected 3 elements in sequence"},
      {"editor", drop_written, R"({"pane":{"dirty":[],"activePath":"a","files":[{"path":"a"}],"cwd":"/","id":"p"},"kind":"editor"})",
       R"({"kind":"editor","pane":{"id":"p","cwd":"/","files":[{"path":"a"}],"activePath":"a","dirty":[]}})"},
      {"editor array too short", drop_written, R"(["editor"])",
       "!invalid length 0, expected struct variant PaneDragDropPayload::Editor with 1 element"},
      {"not a record", drop_written, "true",
       "!invalid type: boolean `true`, expected internally tagged enum PaneDragDropPayload"},
      {"unknown kind", drop_written, R"({"kind":"pr"})", "!unknown variant `pr`, expected `terminal` or `editor`"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// Here kind is an ordinary string and not a tag, so a value such as anything is accepted. For the
// same reason it counts towards the length: terminal, p1 is 2 of 3, while the drop payload reports
// 2 for an array of three.
TEST(PaneRecords, DragMetaForms) {
  // Elements are checked before the length is complained about. The input [[]] is a list of one,
  // hence already in array form, and its first element, a list, fails as kind before the two
  // absent fields matter. Surplus elements give a reason of their own, unlike that of the tagged
  // payloads.
  const Case cases[] = {
      {"object", meta_written, R"({"title":"main.rs","paneId":"p1","kind":"editor"})",
       R"({"kind":"editor","paneId":"p1","title":"main.rs"})"},
      {"any kind", meta_written, R"({"kind":"anything","paneId":"p1","title":"t"})",
       R"({"kind":"anything","paneId":"p1","title":"t"})"},
      {"array", meta_written, R"(["terminal","p1","Shell"])", R"({"kind":"terminal","paneId":"p1","title":"Shell"})"},
      {"array too long", meta_written, R"(["terminal","p1","Shell","x"])",
       "!invalid length 4, expected fewer elements in array"},
      {"array too short", meta_written, R"(["terminal","p1"])",
       "!invalid length 2, expected struct PaneDragMetaDto with 3 elements"},
      {"title missing", meta_written, R"({"kind":"terminal","paneId":"p1"})", "!missing field `title`"},
      {"array element wrong", meta_written, R"(["terminal",{},"Shell"])", "!invalid type: map, expected a string"},
      {"not a record", meta_written, "[[]]", "!invalid type: sequence, expected a string"},
      {"number", meta_written, "-0.5", "!invalid type: floating point `-0.5`, expected struct PaneDragMetaDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// A reader's reason is put after a prefix naming the argument and the command, so changing a
// reason changes the text that the page receives.
TEST(PaneRecords, ReasonsReachThePageAsArgumentErrors) {
  testing::FakeApp app;
  // No Registry is managed here, though the DetachedWindows fixture has one: each call below ends
  // with an argument error.
  app.manage(std::make_shared<DragRouter>());
  auto w = app.add_window("main");
  // The payload object is present but has no tag, so the reader runs and its own reason follows
  // the prefix.
  auto c = testing::call(app, "pane_detach", Json{{"payload", {{"id", "t3"}}}}, w);
  EXPECT_EQ(c.error, "invalid args `payload` for command `pane_detach`: missing field `kind`");
  // With no payload key at all the reason is a different one, naming the command and the required
  // key.
  c = testing::call(app, "pane_detach", Json::object(), w);
  EXPECT_EQ(c.error, "invalid args `payload` for command `pane_detach`: command pane_detach missing required key payload");
  // Two plain strings in braces make a JSON array, not a key and its value, so the meta arrives in
  // its array form, one element short.
  c = testing::call(app, "pane_drag_start", Json{{"meta", {"terminal", "p1"}}}, w);
  EXPECT_EQ(c.error,
            "invalid args `meta` for command `pane_drag_start`: invalid length 2, expected struct PaneDragMetaDto "
            "with 3 elements");
}

// Throws the menu away, so an accepted row proves acceptance and nothing about what was read. The
// string is dumped with its quotes, which is why the rows expect a quoted ok.
Json menu_ok(const Json& v) {
  read_app_menu(v);
  return "ok";
}

// Optional members may be absent or null in an object, but an array must still fill their places:
// command, a, A, null has length 3 of 4 once the tag is set aside, and a role needs a null as its
// second element.
TEST(AppMenuReader, FormsAndReasons) {
  // In the array form of the menu the outer list is the menu, its single element is the items
  // list, and each list inside that is an item. Submenus are read by the same rules at depth: the
  // false inside a submenu's role gives the bare reason, with no path to the item.
  const Case cases[] = {
      {"empty", menu_ok, R"({"items":[]})", R"("ok")"},
      {"command without the optional members", menu_ok,
       R"({"items":[{"kind":"command","id":"terminal.new","label":"New terminal"}]})", R"("ok")"},
      {"every kind", menu_ok,
       R"({"items":[{"kind":"command","id":"a","label":"A","accelerator":"ctrl+t","arg":{"x":[1]}},{"kind":"role","role":"editMenu"},{"kind":"separator","junk":1},{"kind":"submenu","label":"S","items":[{"kind":"submenu","label":"T","items":[]}]}]})",
       R"("ok")"},
      {"optional members null", menu_ok, R"({"items":[{"kind":"command","id":"a","label":"A","accelerator":null,"arg":null}]})",
       R"("ok")"},
      {"kind in another case", menu_ok, R"({"items":[{"kind":"Command","id":"a","label":"A"}]})",
       "!unknown variant `Command`, expected one of `command`, `role`, `separator`, `submenu`"},
      {"no kind", menu_ok, R"({"items":[{"id":"a","label":"A"}]})", "!missing field `kind`"},
      {"command without id", menu_ok, R"({"items":[{"kind":"command","label":"A"}]})", "!missing field `id`"},
      {"submenu without items", menu_ok, R"({"items":[{"kind":"submenu","label":"S"}]})", "!missing field `items`"},
      {"role without role", menu_ok, R"({"items":[{"kind":"role","label":"x"}]})", "!missing field `role`"},
      {"no items", menu_ok, "{}", "!missing field `items`"},
      {"accelerator not a string", menu_ok, R"({"items":[{"kind":"command","id":"a","label":"A","accelerator":5}]})",
       "!invalid type: integer `5`, expected a string"},
      {"items not a list", menu_ok, R"({"items":{}})", "!invalid type: map, expected a sequence"},
      {"menu not a record", menu_ok, R"("menu")", "!invalid type: string \"menu\", expected struct AppMenuDto"},
      {"item not a record", menu_ok, R"({"items":[7]})",
       "!invalid type: integer `7`, expected internally tagged enum AppMenuItemDto"},
      {"menu array", menu_ok, R"([[["separator"],["role","appMenu",null],["command","a","A",null,null]]])", R"("ok")"},
      {"menu array too long", menu_ok, "[[],[]]", "!invalid length 2, expected fewer elements in array"},
      {"menu array empty", menu_ok, "[]", "!invalid length 0, expected struct AppMenuDto with 1 element"},
      {"command array too short", menu_ok, R"([[["command","a","A",null]]])",
       "!invalid length 3, expected struct variant AppMenuItemDto::Command with 4 elements"},
      {"role array too short", menu_ok, R"([[["role","appMenu"]]])",
       "!invalid length 1, expected struct variant AppMenuItemDto::Role with 2 elements"},
      {"submenu array too short", menu_ok, R"([[["submenu","S"]]])",
       "!invalid length 1, expected struct variant AppMenuItemDto::Submenu with 2 elements"},
      {"nested item fails", menu_ok, R"({"items":[{"kind":"submenu","label":"S","items":[{"kind":"role","role":false}]}]})",
       "!invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

}  // namespace
}  // namespace tavik

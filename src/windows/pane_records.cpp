/*
 * Translates pane records between JSON and structs in both directions. For reading, each struct
 * has a table of keys with setter functions, its rule() returns that table with the texts naming
 * the record, and nested records are reached through the setters. The two tagged payloads choose
 * their struct from a list of tag texts. For writing, the to_json overloads build on one another,
 * using the same keys as the tables, so a key changed on one side must be changed on the other.
 */
#include "pane_records.h"

namespace tavik {

using records::Field;
using records::Rule;

namespace {

// The false in each row goes with a member that is not a std::optional; this holds for every table
// here.
constexpr Field<FileRefDto> kFileRef[] = {
    {"path", false, [](const Json& v, FileRefDto& r) { r.path = read_string(v); }},
};

// JSON keys and member names differ in places: "savedText" fills saved_text. Both texts are plain
// strings and are not compared with each other here.
constexpr Field<DirtyBufferDto> kDirtyBuffer[] = {
    {"path", false, [](const Json& v, DirtyBufferDto& r) { r.path = read_string(v); }},
    {"text", false, [](const Json& v, DirtyBufferDto& r) { r.text = read_string(v); }},
    {"savedText", false, [](const Json& v, DirtyBufferDto& r) { r.saved_text = read_string(v); }},
};

// The two lists are read as records of their own, through the rules of FileRefDto and
// DirtyBufferDto. Nothing here checks that activePath or the paths under "dirty" also occur in
// "files".
constexpr Field<EditorPaneDetachDto> kEditorPane[] = {
    {"id", false, [](const Json& v, EditorPaneDetachDto& r) { r.id = read_string(v); }},
    {"cwd", false, [](const Json& v, EditorPaneDetachDto& r) { r.cwd = read_string(v); }},
    {"files", false, [](const Json& v, EditorPaneDetachDto& r) { r.files = records::read_list<FileRefDto>(v); }},
    {"activePath", false, [](const Json& v, EditorPaneDetachDto& r) { r.active_path = read_string(v); }},
    {"dirty", false,
     [](const Json& v, EditorPaneDetachDto& r) { r.dirty = records::read_list<DirtyBufferDto>(v); }},
};

// kind is read as free text, so a value other than "terminal" or "editor" is not refused by this
// table.
constexpr Field<PaneDragMetaDto> kDragMeta[] = {
    {"kind", false, [](const Json& v, PaneDragMetaDto& r) { r.kind = read_string(v); }},
    {"paneId", false, [](const Json& v, PaneDragMetaDto& r) { r.pane_id = read_string(v); }},
    {"title", false, [](const Json& v, PaneDragMetaDto& r) { r.title = read_string(v); }},
};

constexpr Field<DetachTerminal> kDetachTerminal[] = {
    {"id", false, [](const Json& v, DetachTerminal& r) { r.id = read_string(v); }},
};

// The whole pane sits under one key rather than being spread over the payload, so both editor
// payloads can share EditorPaneDetachDto.
constexpr Field<DetachEditor> kDetachEditor[] = {
    {"pane", false, [](const Json& v, DetachEditor& r) { r.pane = records::read_nested<EditorPaneDetachDto>(v); }},
};

// Has title and cwd besides the id, where the detach form of a terminal has the id alone.
constexpr Field<DropTerminal> kDropTerminal[] = {
    {"id", false, [](const Json& v, DropTerminal& r) { r.id = read_string(v); }},
    {"title", false, [](const Json& v, DropTerminal& r) { r.title = read_string(v); }},
    {"cwd", false, [](const Json& v, DropTerminal& r) { r.cwd = read_string(v); }},
};

constexpr Field<DropEditor> kDropEditor[] = {
    {"pane", false, [](const Json& v, DropEditor& r) { r.pane = records::read_nested<EditorPaneDetachDto>(v); }},
};

// The tag texts are the same as those of the drop payload below, but they lead to different
// structs, so the two lists cannot be swapped.
constexpr records::Alternative<PaneDetachPayload> kDetachAlternatives[] = {
    records::alternative<PaneDetachPayload, DetachTerminal>("terminal"),
    records::alternative<PaneDetachPayload, DetachEditor>("editor"),
};
constexpr records::TaggedRule<PaneDetachPayload> kDetachRule{"internally tagged enum PaneDetachPayload",
                                                             kDetachAlternatives};

constexpr records::Alternative<PaneDragDropPayload> kDropAlternatives[] = {
    records::alternative<PaneDragDropPayload, DropTerminal>("terminal"),
    records::alternative<PaneDragDropPayload, DropEditor>("editor"),
};
constexpr records::TaggedRule<PaneDragDropPayload> kDropRule{"internally tagged enum PaneDragDropPayload",
                                                             kDropAlternatives};

}  // namespace

const Rule<FileRefDto>& FileRefDto::rule() {
  // The rule is a constant with static storage, so callers may keep the reference. It points at a
  // table in this file, which lives just as long.
  static constexpr Rule<FileRefDto> r{"struct FileRefDto", "struct FileRefDto with 1 element", kFileRef};
  return r;
}
const Rule<DirtyBufferDto>& DirtyBufferDto::rule() {
  static constexpr Rule<DirtyBufferDto> r{"struct DirtyBufferDto", "struct DirtyBufferDto with 3 elements",
                                          kDirtyBuffer};
  return r;
}
const Rule<EditorPaneDetachDto>& EditorPaneDetachDto::rule() {
  // The number in the second text is not derived from the table: a sixth row in kEditorPane would
  // need "6 elements" here.
  static constexpr Rule<EditorPaneDetachDto> r{"struct EditorPaneDetachDto",
                                               "struct EditorPaneDetachDto with 5 elements", kEditorPane};
  return r;
}
const Rule<PaneDragMetaDto>& PaneDragMetaDto::rule() {
  static constexpr Rule<PaneDragMetaDto> r{"struct PaneDragMetaDto", "struct PaneDragMetaDto with 3 elements",
                                           kDragMeta};
  return r;
}
const Rule<DetachTerminal>& DetachTerminal::rule() {
  static constexpr Rule<DetachTerminal> r{"struct variant PaneDetachPayload::Terminal",
                                          "struct variant PaneDetachPayload::Terminal with 1 element",
                                          kDetachTerminal};
  return r;
}
const Rule<DetachEditor>& DetachEditor::rule() {
  static constexpr Rule<DetachEditor> r{"struct variant PaneDetachPayload::Editor",
                                        "struct variant PaneDetachPayload::Editor with 1 element", kDetachEditor};
  return r;
}
const Rule<DropTerminal>& DropTerminal::rule() {
  static constexpr Rule<DropTerminal> r{"struct variant PaneDragDropPayload::Terminal",
                                        "struct variant PaneDragDropPayload::Terminal with 3 elements",
                                        kDropTerminal};
  return r;
}
const Rule<DropEditor>& DropEditor::rule() {
  static constexpr Rule<DropEditor> r{"struct variant PaneDragDropPayload::Editor",
                                      "struct variant PaneDragDropPayload::Editor with 1 element", kDropEditor};
  return r;
}

PaneDetachPayload read_pane_detach_payload(const Json& value) { return records::read_tagged(value, kDetachRule); }

PaneDragDropPayload read_pane_drag_drop_payload(const Json& value) { return records::read_tagged(value, kDropRule); }

PaneDragMetaDto read_pane_drag_meta(const Json& value) {
  return records::read_plain(value, PaneDragMetaDto::rule(), records::Depth::Argument);
}

Json to_json(const FileRefDto& f) { return Json{{"path", f.path}}; }

Json to_json(const DirtyBufferDto& d) { return Json{{"path", d.path}, {"text", d.text}, {"savedText", d.saved_text}}; }

Json to_json(const EditorPaneDetachDto& p) {
  // Starting from an explicit array makes a pane without files write an empty list, not null, and
  // the same goes for the unsaved buffers.
  Json files = Json::array();
  for (const auto& f : p.files) files.push_back(to_json(f));
  Json dirty = Json::array();
  for (const auto& d : p.dirty) dirty.push_back(to_json(d));
  Json out = Json::object();
  out["id"] = p.id;
  out["cwd"] = p.cwd;
  // The finished lists are moved in, which spares a second copy of what may be the full text of
  // several files.
  out["files"] = std::move(files);
  out["activePath"] = p.active_path;
  out["dirty"] = std::move(dirty);
  return out;
}

Json to_json(const PaneDragMetaDto& m) {
  Json out = Json::object();
  out["kind"] = m.kind;
  out["paneId"] = m.pane_id;
  out["title"] = m.title;
  return out;
}

Json to_json(const PaneDragDropPayload& p) {
  Json out = Json::object();
  // The tags written here have to match those in kDropAlternatives.
  if (const auto* t = std::get_if<DropTerminal>(&p)) {
    out["kind"] = "terminal";
    out["id"] = t->id;
    out["title"] = t->title;
    out["cwd"] = t->cwd;
  } else {
    out["kind"] = "editor";
    // With two alternatives, anything that is not a terminal must be an editor. A third one added
    // to the variant would make std::get throw here.
    out["pane"] = to_json(std::get<DropEditor>(p).pane);
  }
  return out;
}

}  // namespace tavik

// The records that carry a pane from one window to another: how the page
// describes a detached or dropped pane, how the drag's subject is named, and
// the form in which they are written back to a page.
#pragma once

#include "platform/app.h"
#include "record_rules.h"

#include <string>
#include <variant>
#include <vector>

namespace tavik {

struct FileRefDto {
  std::string path;
  static const records::Rule<FileRefDto>& rule();
};

struct DirtyBufferDto {
  std::string path;
  std::string text;
  std::string saved_text;
  static const records::Rule<DirtyBufferDto>& rule();
};

struct EditorPaneDetachDto {
  std::string id;
  std::string cwd;
  std::vector<FileRefDto> files;
  std::string active_path;
  std::vector<DirtyBufferDto> dirty;
  static const records::Rule<EditorPaneDetachDto>& rule();
};

struct PaneDragMetaDto {
  std::string kind;
  std::string pane_id;
  std::string title;
  static const records::Rule<PaneDragMetaDto>& rule();
};

// The alternatives of the two tagged payloads. Their fields match in part,
// but each names its own record in the reader's texts.
struct DetachTerminal {
  std::string id;
  static const records::Rule<DetachTerminal>& rule();
};
struct DetachEditor {
  EditorPaneDetachDto pane;
  static const records::Rule<DetachEditor>& rule();
};
using PaneDetachPayload = std::variant<DetachTerminal, DetachEditor>;

struct DropTerminal {
  std::string id;
  std::string title;
  std::string cwd;
  static const records::Rule<DropTerminal>& rule();
};
struct DropEditor {
  EditorPaneDetachDto pane;
  static const records::Rule<DropEditor>& rule();
};
using PaneDragDropPayload = std::variant<DropTerminal, DropEditor>;

// Readers of one argument value; they throw ReadError with the reason.
PaneDetachPayload read_pane_detach_payload(const Json& value);
PaneDragDropPayload read_pane_drag_drop_payload(const Json& value);
PaneDragMetaDto read_pane_drag_meta(const Json& value);

// Written forms: keys in declaration order, a tagged record "kind" first.
Json to_json(const FileRefDto& f);
Json to_json(const DirtyBufferDto& d);
Json to_json(const EditorPaneDetachDto& p);
Json to_json(const PaneDragMetaDto& m);
Json to_json(const PaneDragDropPayload& p);

}  // namespace tavik

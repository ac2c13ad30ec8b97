// The one set of rules by which command arguments that are records are read:
// plain records from an object (keys visited in byte order) or an array
// (fields in declaration order), tagged records whose "kind" picks the
// alternative, and the exact reasons the page receives when a value does not
// fit. Every record reader is a table of fields run through these rules.
#pragma once

#include "core/commands.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::records {

// Where a record sits. Only a record given directly as a command argument
// reports extra array elements as "fewer elements in array"; one inside
// another record (which has been buffered) counts them "in sequence".
enum class Depth { Argument, Nested };

template <class R>
struct Field {
  std::string_view key;
  bool optional;  // absent or null leaves the field empty; required in the array form all the same
  void (*read)(const Json& value, R& out);
};

template <class R>
struct Rule {
  std::string_view type_text;   // "struct PaneDragMetaDto"
  std::string_view short_text;  // "struct PaneDragMetaDto with 3 elements"
  std::span<const Field<R>> fields;
};

// The members of an object in ascending byte order of their keys, whatever
// order the page wrote them in.
inline std::vector<Json::const_iterator> sorted_members(const Json& object) {
  std::vector<Json::const_iterator> members;
  members.reserve(object.size());
  for (auto it = object.cbegin(); it != object.cend(); ++it) members.push_back(it);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  return members;
}

inline std::string in_sequence(size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

[[noreturn]] inline void invalid_length(size_t n, std::string_view expected) {
  throw ReadError{"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

[[noreturn]] inline void missing_field(std::string_view key) {
  throw ReadError{"missing field `" + std::string(key) + "`"};
}

template <class R>
void read_field(const Field<R>& f, const Json& value, R& out) {
  if (f.optional && value.is_null()) return;
  f.read(value, out);
}

template <class R>
R read_object(const Json& object, const Rule<R>& rule) {
  R out{};
  std::vector<bool> seen(rule.fields.size(), false);
  for (const auto& member : sorted_members(object)) {
    for (size_t i = 0; i < rule.fields.size(); ++i) {
      if (rule.fields[i].key != member.key()) continue;
      read_field(rule.fields[i], member.value(), out);
      seen[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < rule.fields.size(); ++i)
    if (!seen[i] && !rule.fields[i].optional) missing_field(rule.fields[i].key);
  return out;
}

template <class R>
R read_array(const Json& array, const Rule<R>& rule, Depth depth, size_t first = 0) {
  R out{};
  const size_t present = array.size() - first;
  for (size_t i = 0; i < rule.fields.size(); ++i) {
    if (i >= present) invalid_length(i, rule.short_text);
    read_field(rule.fields[i], array[first + i], out);
  }
  if (present > rule.fields.size()) {
    if (depth == Depth::Argument) invalid_length(present, "fewer elements in array");
    invalid_length(present, in_sequence(rule.fields.size()));
  }
  return out;
}

// A plain record from any JSON value.
template <class R>
R read_plain(const Json& value, const Rule<R>& rule, Depth depth) {
  if (value.is_object()) return read_object(value, rule);
  if (value.is_array()) return read_array(value, rule, depth);
  throw ReadError{invalid_type(value, rule.type_text)};
}

template <class R>
R read_nested(const Json& value) {
  return read_plain(value, R::rule(), Depth::Nested);
}

// A list field whose elements are records.
template <class R>
std::vector<R> read_list(const Json& value) {
  if (!value.is_array()) throw ReadError{invalid_type(value, "a sequence")};
  std::vector<R> out;
  out.reserve(value.size());
  for (const Json& e : value) out.push_back(read_nested<R>(e));
  return out;
}

// One alternative of a tagged record: its tag and how its fields are read.
template <class V>
struct Alternative {
  std::string_view tag;
  V (*from_object)(const Json& fields);  // the buffered keys, "kind" left out
  V (*from_array)(const Json& array);    // the whole array; the tag is element 0
};

template <class V>
struct TaggedRule {
  std::string_view type_text;  // "internally tagged enum PaneDetachPayload"
  std::span<const Alternative<V>> alternatives;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class V>
std::string expected_tags(std::span<const Alternative<V>> alternatives) {
  std::string out;
  if (alternatives.size() > 2) out = "one of ";
  for (size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out += alternatives.size() == 2 ? " or " : ", ";
    out += "`" + std::string(alternatives[i].tag) + "`";
  }
  return out;
}

template <class V>
const Alternative<V>& pick(const Json& tag, const TaggedRule<V>& rule) {
  if (!tag.is_string()) throw ReadError{invalid_type(tag, "variant identifier")};
  const auto& text = tag.get_ref<const std::string&>();
  for (const auto& alt : rule.alternatives)
    if (alt.tag == text) return alt;
  throw ReadError{"unknown variant `" + text + "`, expected " + expected_tags(rule.alternatives)};
}

template <class V>
V read_tagged(const Json& value, const TaggedRule<V>& rule) {
  if (value.is_object()) {
    // Only the tag is looked at while the keys are visited; the rest waits
    // until the alternative is known.
    const Alternative<V>* alt = nullptr;
    Json buffered = Json::object();
    for (const auto& member : sorted_members(value)) {
      if (member.key() == "kind") alt = &pick(member.value(), rule);
      else buffered[member.key()] = member.value();
    }
    if (!alt) missing_field("kind");
    return alt->from_object(buffered);
  }
  if (value.is_array()) {
    if (value.empty()) missing_field("kind");
    return pick(value[0], rule).from_array(value);
  }
  throw ReadError{invalid_type(value, rule.type_text)};
}

// An alternative whose fields are the record A; V must be constructible from A.
template <class V, class A>
constexpr Alternative<V> alternative(std::string_view tag) {
  return Alternative<V>{
      tag,
      [](const Json& fields) -> V { return V{read_object(fields, A::rule())}; },
      [](const Json& array) -> V { return V{read_array(array, A::rule(), Depth::Nested, 1)}; },
  };
}

}  // namespace tavik::records

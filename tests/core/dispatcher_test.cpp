/*
 * Checks how a command request is matched by name and how its arguments are read. Tests of names
 * go through call, while tests of the readers build an Invocation with make, so their command name
 * needs no handler. Failures surface as ArgError, which arg_error turns into text; the texts are
 * compared whole, so any change of wording breaks these tests.
 */
#include "core/commands.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::testing;

namespace {

// An empty body stands for a request that came as raw bytes instead of JSON, which is not the same
// as an empty object.
Invocation make(FakeApp& app, const std::string& name, std::optional<Json> body) {
  return Invocation(app, Request{name, std::move(body), nullptr, std::make_shared<RecordingResponder>()});
}

std::string arg_error(const std::function<void()>& read) {
  try {
    read();
  } catch (const ArgError& e) {
    return e.text;
  }
  // A reader that wrongly succeeds then fails the comparison with a readable text. Exceptions of
  // other types are not caught here.
  return "<no error>";
}

}  // namespace

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  FakeApp app;
  // Near misses in case, white space, separator and length: a name must match exactly, with no
  // trimming or folding.
  for (const char* name : {"nope", "GET_LOCALE", "get_locale ", "get-locale", "", "get_locales"}) {
    EXPECT_FALSE(call(app, name).handled) << name;
  }
  // The counterpart to the misses above: it shows that the real name is known, so they did not
  // fail for want of any commands.
  EXPECT_TRUE(call(app, "get_locale").handled);
}

TEST(Dispatcher, ArgumentReadersAnswerTheReaderTexts) {
  FakeApp app;
  struct Case {
    Json body;
    std::function<void(Invocation&)> read;
    std::string expected;
  };
  // The readers do not convert. For uint16_t the range is 0 to 65535, so 70000 and -1 are invalid
  // values, while 80.0 is an invalid type although it is whole, because it was written as a
  // floating point number. In a list the error describes the bad element: ["a", 1] is reported for
  // its 1, not as a sequence.
  std::vector<Case> cases = {
      {Json::object(), [](Invocation& i) { i.str("path"); },
       "invalid args `path` for command `cmd_x`: command cmd_x missing required key path"},
      {Json{{"path", nullptr}}, [](Invocation& i) { i.str("path"); },
       "invalid args `path` for command `cmd_x`: invalid type: null, expected a string"},
      {Json{{"cols", 70000}}, [](Invocation& i) { i.integer<uint16_t>("cols"); },
       "invalid args `cols` for command `cmd_x`: invalid value: integer `70000`, expected u16"},
      {Json{{"cols", -1}}, [](Invocation& i) { i.integer<uint16_t>("cols"); },
       "invalid args `cols` for command `cmd_x`: invalid value: integer `-1`, expected u16"},
      {Json{{"cols", 80.5}}, [](Invocation& i) { i.integer<uint16_t>("cols"); },
       "invalid args `cols` for command `cmd_x`: invalid type: floating point `80.5`, expected u16"},
      {Json{{"cols", 80.0}}, [](Invocation& i) { i.integer<uint16_t>("cols"); },
       "invalid args `cols` for command `cmd_x`: invalid type: floating point `80.0`, expected u16"},
      {Json{{"all", "yes"}}, [](Invocation& i) { i.opt_bool("all"); },
       "invalid args `all` for command `cmd_x`: invalid type: string \"yes\", expected a boolean"},
      {Json{{"roots", {"a", 1}}}, [](Invocation& i) { i.strings("roots"); },
       "invalid args `roots` for command `cmd_x`: invalid type: integer `1`, expected a string"},
      {Json{{"roots", Json::object()}}, [](Invocation& i) { i.strings("roots"); },
       "invalid args `roots` for command `cmd_x`: invalid type: map, expected a sequence"},
      {Json{{"x", true}}, [](Invocation& i) { i.number("x"); },
       "invalid args `x` for command `cmd_x`: invalid type: boolean `true`, expected f64"},
      // Only the first failure is answered.
      {Json::object(), [](Invocation& i) { i.str("id"); i.str("message"); },
       "invalid args `id` for command `cmd_x`: command cmd_x missing required key id"},
      // A body that is not an object has no keys.
      {Json::array({1, 2}), [](Invocation& i) { i.str("id"); },
       "invalid args `id` for command `cmd_x`: command cmd_x missing required key id"},
  };
  for (auto& c : cases) {
    auto inv = make(app, "cmd_x", c.body);
    EXPECT_EQ(arg_error([&] { c.read(inv); }), c.expected) << c.body.dump();
  }
}

TEST(Dispatcher, OptionalArgumentsReadNoneForAbsentAndNull) {
  FakeApp app;
  // The last two bodies show that show_hidden is not taken for showHidden, and that a body which
  // is no object reads as having no keys. Neither is an error for an optional argument.
  for (Json body : {Json::object(), Json{{"showHidden", nullptr}}, Json{{"show_hidden", true}}, Json(3)}) {
    auto inv = make(app, "fs_list", body);
    EXPECT_FALSE(inv.opt_bool("showHidden").has_value()) << body.dump();
  }
  // Keys that no reader asks for, such as extra, are ignored.
  auto inv = make(app, "fs_list", Json{{"showHidden", true}, {"extra", 1}});
  EXPECT_EQ(inv.opt_bool("showHidden"), true);
}

TEST(Dispatcher, BytesPayloadFailsEveryArgument) {
  FakeApp app;
  // With a bytes payload even an optional reader throws, where an absent key in a JSON body would
  // read as none.
  auto inv = make(app, "fs_read", std::nullopt);
  EXPECT_EQ(arg_error([&] { inv.opt_str("path"); }),
            "invalid args `path` for command `fs_read`: command fs_read expected a value for key path but the IPC "
            "call used a bytes payload");
}

TEST(Dispatcher, InjectedValuesFailWithTheFrameworkTexts) {
  FakeApp app;
  auto inv = make(app, "cmd_x", Json::object());
  EXPECT_EQ(arg_error([&] { inv.window(); }), "current webview is not a WebviewWindow");
  // A type declared inside this test cannot have been registered by the app, so the lookup is sure
  // to miss. The name passed in serves to fill in the error text.
  struct Missing {};
  EXPECT_EQ(arg_error([&] { inv.service<Missing>("registry"); }),
            "state not managed for field `registry` on command `cmd_x`. You must call `.manage()` before using "
            "this command");
}

TEST(Dispatcher, DescribesValuesAsTheReaderDoes) {
  EXPECT_EQ(describe_json(Json::parse("2")), "integer `2`");
  EXPECT_EQ(describe_json(Json::parse("2.0")), "floating point `2.0`");
  // The smallest signed and the largest unsigned 64-bit integers must keep every digit; passing
  // through a double would round the latter.
  EXPECT_EQ(describe_json(Json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
  EXPECT_EQ(describe_json(Json::parse("18446744073709551615")), "integer `18446744073709551615`");
  // Parsing gives the three characters a"b, and the description escapes the quote again.
  EXPECT_EQ(describe_json(Json::parse("\"a\\\"b\"")), "string \"a\\\"b\"");
  EXPECT_EQ(describe_json(Json::parse("false")), "boolean `false`");
  EXPECT_EQ(describe_json(Json::parse("[]")), "sequence");
}

TEST(Dispatcher, AppProfileListsDebugFirst) {
  FakeApp app;
  // Both variables are set before the call because the answer depends on them: userDir is HOME
  // with /.tavik added.
  setenv("HOME", "/home/someone", 1);
  unsetenv("TAVIK_DEBUG");
  auto c = call(app, "get_app_profile");
  ASSERT_FALSE(c.error);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(c.value.dump(), R"({"debug":false,"userDir":"/home/someone/.tavik"})");
}

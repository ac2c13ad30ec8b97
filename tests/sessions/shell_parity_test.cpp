// The integration leaves the shell as it was: each case is typed into a shell
// started the way Tavik starts it and into the same shell started plainly,
// and what the shell prints (between "<R:" and ">") must be the same in both;
// the Tavik run's reports are checked besides.
#include "shell_fixture.h"
#include "platform/process.h"
#include "platform/pty.h"

#include <mutex>
#include <regex>

namespace tavik::testing {
namespace {

// A shell in a pty of our own, without any integration.
class PlainShell {
 public:
  PlainShell(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    std::string error;
    auto pty = Pty::open(30, 120, &error);
    if (!pty) throw std::runtime_error(error);
    PtyCommand c;
    c.program = program;
    c.args = args;
    c.env = {{"TERM", "xterm-256color"}};
    c.cwd = cwd;
    auto s = pty->spawn(c, &error);
    if (!s) throw std::runtime_error(error);
    spawned_ = std::move(*s);
    reader_ = std::thread([this] {
      char buf[8192];
      for (size_t n; (n = spawned_.reader->read(buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mutex_);
        out_.append(buf, n);
      }
    });
  }
  ~PlainShell() {
    spawned_.killer->kill();
    spawned_.master.reset();
    reader_.join();
    spawned_.child->wait();
  }
  void type(const std::string& text) { spawned_.writer->write(text); }
  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }

 private:
  PtySpawned spawned_;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
};

// Everything a case printed for the comparison, in order.
std::vector<std::string> results(const std::string& out) {
  static const std::regex re("<R:([^>\\r\\n]*)>");
  std::vector<std::string> found;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

struct ParityCase {
  std::string shell;  // "bash", "zsh" or "fish"
  std::string name;
  // The user's files, by path under HOME.
  std::vector<std::pair<std::string, std::string>> files;
  // Typed one by one, a moment apart; a line that prints "<R:end>" follows.
  std::vector<std::string> lines;
  // Checks the Tavik run's reports; given the session id.
  std::function<void(class ShellParity&, const std::string&)> check;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.shell << " " << c.name; }

// "<R:" ... ">" without the typed line showing it: octal escapes.
std::string said(const std::string& what) { return "printf '\\074R:%s\\076\\n' " + what; }

class ShellParity : public ShellTest, public ::testing::WithParamInterface<ParityCase> {
 public:
  using ShellTest::contexts;
  using ShellTest::root;
  using ShellTest::wait_context;

  std::vector<std::string> started_commands(const std::string& id) {
    std::vector<std::string> out;
    for (auto& c : contexts(id))
      if (!c.at("command").is_null() && (out.empty() || out.back() != c.at("command").get<std::string>()))
        out.push_back(c.at("command").get<std::string>());
    return out;
  }
  bool idle() {
    return call(app, "list_busy_terminals", Json{{"all", true}}, main_window).value == Json::array();
  }

  // Types the lines, a moment apart, and answers the output once the last
  // one has printed "<R:end>".
  template <class Type, class Output>
  std::string run_lines(const std::vector<std::string>& lines, Type type_line, Output output) {
    for (const auto& line : lines) {
      type_line(line + "\r");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(wait_until([&] {
      auto r = results(output());
      return std::find(r.begin(), r.end(), "end") != r.end();
    })) << output();
    // What the prompt after it prints.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return output();
  }
};

TEST_P(ShellParity, LeavesTheShellAsItWas) {
  const ParityCase& c = GetParam();
  std::string program = find_on_path(c.shell);
  if (program.empty()) GTEST_SKIP() << c.shell << " is not installed";
  ScopedEnv shell("SHELL", program);
  ScopedEnv zdotdir("ZDOTDIR", std::nullopt);
  if (c.shell == "zsh") write_file(home + "/.zshrc", "PS1='%% '\n");
  for (const auto& [path, text] : c.files) {
    std::filesystem::create_directories(std::filesystem::path(home + "/" + path).parent_path());
    write_file(home + "/" + path, text);
  }
  std::vector<std::string> lines = c.lines;
  lines.push_back(said("end"));

  std::string plain_out;
  {
    std::vector<std::string> args;
    if (c.shell == "bash") args = {"-i"};
    PlainShell plain(program, args, root);
    plain_out = run_lines(lines, [&](const std::string& l) { plain.type(l); }, [&] { return plain.output(); });
  }

  std::string id = create(root);
  // The shell's own first folder report.
  ASSERT_TRUE(wait_until([&] { return contexts(id).size() >= 2; })) << replay(id);
  std::string tavik_out = run_lines(lines, [&](const std::string& l) { type(id, l); }, [&] { return replay(id); });

  EXPECT_EQ(results(tavik_out), results(plain_out)) << "plain:\n" << plain_out << "\ntavik:\n" << tavik_out;
  if (c.check) c.check(*this, id);
}

std::string case_name(const ::testing::TestParamInfo<ParityCase>& info) {
  return info.param.shell + "_" + info.param.name;
}

const std::string kBashPrompt = "PS1='$ '\n";

std::vector<ParityCase> parity_cases() {
  std::vector<ParityCase> cases;
  // $_ across our DEBUG trap, inside one line and from one line to the next.
  cases.push_back({"bash", "LastArgument", {{".bashrc", kBashPrompt}},
                   {"mkdir -p q && cd $_ && " + said("\"${PWD##*/}\""), "echo a b", said("\"$_\"")}, nullptr});
  // The user's prompt hooks see the line's status and PIPESTATUS.
  cases.push_back({"bash", "PipeStatus",
                   {{".bashrc", "PS1='\\074R:ps1 ${PIPESTATUS[*]} $?\\076\\n$ '\n"
                                "PROMPT_COMMAND='printf \"\\074R:pc %s %s\\076\\n\" \"${PIPESTATUS[*]}\" \"$?\"'\n"}},
                   {"false | true", "(exit 3) | (exit 4) | true", "true", "set -o pipefail", "false | true"},
                   nullptr});
  // An entry appended to PROMPT_COMMAND after start-up is not a command of
  // the user's, and the session goes idle.
  cases.push_back({"bash", "AppendedPromptCommand",
                   {{".bashrc", kBashPrompt + "PROMPT_COMMAND='true'\n"}},
                   {"PROMPT_COMMAND=\"$PROMPT_COMMAND; history -a; " + said("appended") + "\"", "echo one", ""},
                   [](ShellParity& t, const std::string& id) {
                     EXPECT_TRUE(wait_until([&] { return t.idle(); }));
                     EXPECT_EQ(t.started_commands(id),
                               (std::vector<std::string>{
                                   "PROMPT_COMMAND=\"$PROMPT_COMMAND; history -a; " + said("appended") + "\"",
                                   "echo one", said("end")}));
                   }});
  // A hook put before ours later (as `eval "$(zoxide init bash)"` does).
  cases.push_back({"bash", "PrependedPromptCommand",
                   {{".bashrc", kBashPrompt + "PROMPT_COMMAND='true'\n"}},
                   {"__hook() { local r=$?; " + said("hook-$r") + "; return $r; }",
                    "PROMPT_COMMAND=\"__hook;${PROMPT_COMMAND#;}\"", "false", "echo two"},
                   [](ShellParity& t, const std::string& id) {
                     EXPECT_TRUE(wait_until([&] { return t.idle(); }));
                     EXPECT_EQ(t.started_commands(id),
                               (std::vector<std::string>{"PROMPT_COMMAND=\"__hook;${PROMPT_COMMAND#;}\"", "false",
                                                         "echo two", said("end")}));
                     // "false" ended with its own status.
                     bool saw = false;
                     for (auto& c : t.contexts(id)) saw |= c.at("command").is_null() && c.at("lastExit") == 1;
                     EXPECT_TRUE(saw);
                   }});
  // A PROMPT_COMMAND replaced at the prompt keeps the end reports coming.
  cases.push_back({"bash", "ReplacedPromptCommand",
                   {{".bashrc", kBashPrompt}},
                   {"PROMPT_COMMAND='" + std::string("printf \"\\074R:pc %s\\076\\n\" \"$?\"") + "'", "(exit 7)",
                    "sleep 0.1; false"},
                   [](ShellParity& t, const std::string& id) {
                     EXPECT_TRUE(t.wait_context(id, [](const Json& c) {
                       return c.at("command").is_null() && c.at("lastExit") == 1;
                     }));
                     EXPECT_TRUE(wait_until([&] { return t.idle(); }));
                     EXPECT_EQ(t.started_commands(id).back(), said("end"));
                   }});
  // With functrace the prompt's command substitutions are not commands.
  cases.push_back({"bash", "Functrace",
                   {{".bashrc", "set -o functrace\nPS1='$(echo p)$ '\n"}},
                   {"echo one", "f() { echo in-f; }; f"},
                   [](ShellParity& t, const std::string& id) {
                     EXPECT_TRUE(wait_until([&] { return t.idle(); }));
                     EXPECT_EQ(t.started_commands(id),
                               (std::vector<std::string>{"echo one", "f", "echo in-f", said("end")}));
                   }});
  // A loop at the prompt: a bounded number of reports for the one line.
  cases.push_back({"bash", "Loop",
                   {{".bashrc", kBashPrompt}},
                   {"for i in $(seq 1 20000); do :; done; " + said("\"$i\"")},
                   [](ShellParity& t, const std::string& id) {
                     EXPECT_TRUE(wait_until([&] { return t.idle(); }));
                     size_t from = 0;
                     auto all = t.contexts(id);
                     while (from < all.size() && !(all[from].at("command").is_string() &&
                                                   all[from].at("command").get<std::string>().starts_with("for i in")))
                       ++from;
                     EXPECT_LE(all.size() - from, 8u) << Json(all).dump();
                   }});
  // Folder names with "%" in them.
  for (std::string shell : {"bash", "zsh", "fish"}) {
    cases.push_back({shell, "PercentInFolderName",
                     {{".bashrc", kBashPrompt}},
                     {"mkdir -p 'a%41b/c%' && cd 'a%41b/c%'", said("\"$PWD\"")},
                     [](ShellParity& t, const std::string& id) {
                       EXPECT_TRUE(t.wait_context(id, [&](const Json& c) {
                         return c.at("cwd") == t.root + "/a%41b/c%";
                       })) << Json(t.contexts(id)).dump();
                     }});
  }
  // zsh: a .zshenv that moves ZDOTDIR; the .zshrc there is read.
  cases.push_back({"zsh", "RelocatedZdotdir",
                   {{".zshenv", "ZDOTDIR=$HOME/.config/zsh\n"},
                    {".config/zsh/.zshrc", "PS1='%% '\nFROM_ZSHRC=yes\n"},
                    {".zshrc", "FROM_ZSHRC=wrong-file\n"}},
                   {said("\"$FROM_ZSHRC ${ZDOTDIR#$HOME}\"")}, nullptr});
  for (std::string shell : {"zsh", "fish"}) {
    cases.push_back({shell, "PipeStatus", {}, {"false | true", said("\"$pipestatus\""), "true | false", said("\"$pipestatus $status\"")},
                     nullptr});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellParity, ::testing::ValuesIn(parity_cases()), case_name);

// `exit` with a job left on the terminal ends the session once the shell
// has ended, and the job hears the hang-up.
class ExitWithJob : public ShellTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExitWithJob, EndsTheSession) {
  std::string program = find_on_path(GetParam());
  if (program.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  ScopedEnv shell("SHELL", program);
  ScopedEnv zdotdir("ZDOTDIR", std::nullopt);
  write_file(home + "/.zshrc", "PS1='%% '\n");
  std::string id = create(root);
  ASSERT_TRUE(wait_until([&] { return contexts(id).size() >= 2; })) << replay(id);
  type(id, "sleep 1000 &\r");
  type(id, GetParam() == "fish" ? "echo job $last_pid job\r" : "echo job $! job\r");
  // The match points into `out`, which must outlive it.
  std::string out;
  std::smatch m;
  ASSERT_TRUE(wait_until([&] {
    out = replay(id);
    return std::regex_search(out, m, std::regex("job ([0-9]+) job"));
  })) << replay(id);
  pid_t job = static_cast<pid_t>(std::stol(m[1]));
  // fish and zsh ask once about running jobs; the second exit leaves.
  type(id, "exit\r");
  if (GetParam() != "bash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    type(id, "exit\r");
  }
  EXPECT_TRUE(wait_until([] { return running_readers() == 0; }, std::chrono::seconds(10))) << replay(id);
  EXPECT_TRUE(wait_until([&] { return process_gone(job); }, std::chrono::seconds(10)));
  int exits = 0;
  for (auto& e : app.events()) exits += e.name == "pty/exit" && e.payload.at("id") == id;
  EXPECT_EQ(exits, 1);
}

INSTANTIATE_TEST_SUITE_P(Shells, ExitWithJob, ::testing::Values("bash", "zsh", "fish"));

}  // namespace
}  // namespace tavik::testing

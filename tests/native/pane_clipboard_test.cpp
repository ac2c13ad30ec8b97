// The pane and the clipboard: reading and copying pane text, what a paste
// types (files, text, images, in that order), quoting paths for each shell
// (checked against the real shells), and programs' OSC 52 writes.
#include "native/pane_clipboard.h"
#include "native/pane_fixture.h"
#include "platform/clipboard.h"
#include "platform/file_io.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Answers from its fields; with `deferred` the answers wait for flush(),
// as GDK's come from a later main-loop turn.
class FakeClipboard : public SystemClipboard {
 public:
  // An empty answer means success, a text is the reason for failure. A refused text is not added
  // to `sets`.
  std::optional<std::string> set_text(const std::string& t) override {
    if (refuse) return std::string("refused");
    sets.push_back(t);
    return std::nullopt;
  }
  void read_files(std::function<void(std::vector<std::string>)> done) override {
    // `reads` keeps the order in which sources were asked, which tests use to see where the search
    // stopped. The answer copies the field now, so a deferred answer gives the value from the time
    // of the request.
    reads.push_back("files");
    answer([done, v = files] { done(v); });
  }
  void read_text(std::function<void(std::string)> done) override {
    reads.push_back("text");
    answer([done, v = text] { done(v); });
  }
  void read_png(std::function<void(std::string)> done) override {
    reads.push_back("png");
    answer([done, v = png] { done(v); });
  }
  void read_primary_text(std::function<void(std::string)> done) override {
    reads.push_back("primary");
    answer([done, v = primary] { done(v); });
  }
  void set_primary_text(const std::string& t) override { primary = t; }
  // Each answer is taken off the queue before it runs, because running it may ask for the next
  // source and so add to `pending`. The loop goes on until the queue is empty, so a chain of
  // files, then text, then image finishes in one flush.
  void flush() {
    while (!pending.empty()) {
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
    }
  }

  std::vector<std::string> files;
  std::string text, png, primary;
  // With `deferred` off the answer arrives before the read call returns. With it on, code that
  // expects the answer at once would fail.
  bool refuse = false, deferred = false;
  std::vector<std::string> sets, reads;
  std::deque<std::function<void()>> pending;

 private:
  void answer(std::function<void()> f) {
    if (deferred) pending.push_back(std::move(f));
    else f();
  }
};

class ClipboardTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    auto c = std::make_unique<FakeClipboard>();
    // The raw pointer is kept before ownership moves to the system clipboard slot. The tests use
    // it to set contents and inspect calls, but do not own it.
    clip = c.get();
    set_system_clipboard(std::move(c));
  }
  void TearDown() override {
    // The fake is taken out of the global slot so that later tests do not meet it.
    set_system_clipboard(nullptr);
    PaneTest::TearDown();
  }
  // A pane "t1" on a pty pair, showing `shown`.
  PtySession& pane(const std::string& shown = "", const std::string& id = "t1") {
    // The session comes first and the pane is placed on it. Text is written straight to the
    // terminal, so it does not count as typed.
    PtySession& p = add_session(id);
    upsert(id, 20, 5);
    if (!shown.empty()) write_pane_vt(id, shown);
    return p;
  }
  void set_shell(const std::string& id, const std::string& name) {
    with_session(*registry, id, [&](Session& s) { s.shell_name = name; });
  }
  // Runs the search for something to paste and returns its result. `answered` tells an empty
  // answer, which means nothing to paste, from a callback that never ran. The callback refers to
  // locals, so it has to run before this function returns.
  std::optional<std::string> paste_source(ShellKind shell = ShellKind::Other) {
    std::optional<std::string> got;
    bool answered = false;
    read_clipboard_for_paste(shell, [&](std::optional<std::string> t) {
      got = std::move(t);
      answered = true;
    });
    // Does nothing unless the clipboard defers its answers, since the queue is then empty.
    clip->flush();
    EXPECT_TRUE(answered);
    return got;
  }

  FakeClipboard* clip = nullptr;
};

// Asks the terminal to format its selection and takes success as proof that there is one. `p` and
// `n` start as null and zero, so the free call gets defined values when the formatting gave no
// buffer. `size` tells the library which layout of the options struct the caller uses.
bool has_selection(const std::string& id) {
  GhosttySelectionFormatterOptions o{};
  o.size = sizeof o;
  uint8_t* p = nullptr;
  size_t n = 0;
  const GhosttyResult r = ghostty_terminal_selection_format_alloc(find_pane_engine(id)->terminal, nullptr, o, &p, &n);
  ghostty_free(nullptr, p, n);
  return r == GHOSTTY_SUCCESS;
}

}  // namespace

// ---- pasted text ----

TEST(PasteText, ControlsAreRemovedAndLineEndsBecomeCR) {
  // CR LF counts as one line end, while a lone CR or LF is one by itself. So "\r\r\n" gives two
  // CRs, the first alone and the second from the pair, and "\n\r" gives two as well. A tab
  // survives, but ESC does not, so a pasted end marker is left as the plain text "[201~". The case
  // with NUL states its length, 9, because the literal would otherwise end at the NUL.
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"l1\r\nl2\nl3\rl4", "l1\rl2\rl3\rl4"},
      {"a\r\n\r\nb\n\nc", "a\r\rb\r\rc"},
      {"\n\r", "\r\r"},
      {"\r\r\n", "\r\r"},
      {"x\x1b[201~rm -rf ~\n", "x[201~rm -rf ~\r"},
      {"a\tb", "a\tb"},
      {std::string("\x01\x03\x07\x08\x15\x1b\x7f\x00z", 9), "z"},
      {"h\xC3\xA9llo \xE2\x9C\x93", "h\xC3\xA9llo \xE2\x9C\x93"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_paste(c.in), c.out) << c.in;
}

TEST_F(ClipboardTest, PastesAreTypedWithCRAndBracketedWhenTheProgramAsks) {
  PtySession& p = pane();
  paste_into_pane(app, "t1", "l1\r\nl2\nl3\rl4");
  // typed() hands over what arrived since the last call, so the checks here compare one step at a
  // time and must stay in this order.
  EXPECT_EQ(p.typed(), "l1\rl2\rl3\rl4");
  EXPECT_FALSE(pane_bracketed_paste("t1"));

  // Mode 2004 is how a program asks for bracketed paste: from here on a paste is framed by
  // ESC[200~ and ESC[201~.
  write_pane_vt("t1", "\x1b[?2004h");
  EXPECT_TRUE(pane_bracketed_paste("t1"));
  paste_into_pane(app, "t1", "l1\r\nl2\nl3\rl4");
  EXPECT_EQ(p.typed(), "\x1b[200~l1\rl2\rl3\rl4\x1b[201~");
  // A paste cannot end the brackets itself.
  paste_into_pane(app, "t1", "a\x1b[201~b");
  EXPECT_EQ(p.typed(), "\x1b[200~a[201~b\x1b[201~");
  // Nothing left to type: nothing, not even the markers.
  paste_into_pane(app, "t1", "");
  paste_into_pane(app, "t1", "\x1b\x07");
  EXPECT_EQ(p.typed(), "");
  // An unknown pane counts as not bracketed.
  EXPECT_FALSE(pane_bracketed_paste("nope"));
}

// ---- quoting ----

TEST(ShellQuoting, EachShellsForm) {
  using K = ShellKind;
  // Whether a character needs quotes can depend on its place and on the shell. "=ls" is quoted but
  // "/tmp/a=b" is not, "%self" is but "a%b" is not, and "/tmp/a^b" is quoted for zsh yet left bare
  // for bash. A rule changed for one shell should therefore be checked against the others' cases.
  struct Case {
    K shell;
    std::string path, quoted;
  };
  // In the POSIX form a quote cannot stand inside single quotes, so they are closed, an escaped
  // quote is written and they are opened again: it's becomes 'it'\''s'. In $'...' two hex digits
  // are written, so in \x0Ab the b remains a letter. fish instead closes its quotes around the
  // escape. The last literal is split in two because C++ would otherwise read the b as part of
  // \x1b.
  const Case cases[] = {
      // Safe words stay as they are.
      {K::Bash, "/home/u/notes-1.2_x+y:z,w@h%q=r^s.txt", "/home/u/notes-1.2_x+y:z,w@h%q=r^s.txt"},
      {K::Bash, "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC", "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC"},
      {K::Fish, "/home/u/a,b@c=d^e.txt", "/home/u/a,b@c=d^e.txt"},
      {K::Pwsh, "/home/u/notes-1.2_x+y:z.txt", "/home/u/notes-1.2_x+y:z.txt"},
      {K::Bash, "", ""},
      // POSIX single quotes, ' as '\''.
      {K::Bash, "/tmp/My File's $x.txt", "'/tmp/My File'\\''s $x.txt'"},
      {K::Bash, "'", "''\\'''"},
      {K::Bash, "/tmp/c(1).txt", "'/tmp/c(1).txt'"},
      {K::Bash, "~/x", "'~/x'"},
      {K::Bash, "a\\b", "'a\\b'"},
      {K::Bash, "=ls", "'=ls'"},
      {K::Bash, "%1", "'%1'"},
      {K::Bash, "^a^b", "'^a^b'"},
      {K::Bash, "/tmp/a^b", "/tmp/a^b"},
      {K::Zsh, "/tmp/a^b", "'/tmp/a^b'"},
      {K::Zsh, "/tmp/a=b", "/tmp/a=b"},
      // A control character: $'...' with \xHH, also for bytes that are not UTF-8.
      {K::Bash, "/tmp/a\nb", "$'/tmp/a\\x0Ab'"},
      {K::Zsh, "it's\x1b\\", "$'it\\'s\\x1B\\\\'"},
      {K::Bash, "bad\xFF", "$'bad\\xFF'"},
      {K::Bash, "c1\xC2\x9B", "$'c1\\xC2\\x9B'"},
      {K::Bash, std::string("a\0b", 3), "ab"},
      // fish: \ and ' escaped inside the quotes; controls outside them.
      {K::Fish, "/tmp/My File's \\x", "'/tmp/My File\\'s \\\\x'"},
      {K::Fish, "/tmp/a\nb", "'/tmp/a'\\x0A'b'"},
      {K::Fish, "\x1b", "\\x1B"},
      {K::Fish, "bad\xFF", "'bad'\\XFF"},
      {K::Fish, "%self", "'%self'"},
      {K::Fish, "a%b", "a%b"},
      // PowerShell: every kind of single quote doubled; controls in "..." as `u{N}.
      {K::Pwsh, "/tmp/My File's", "'/tmp/My File''s'"},
      {K::Pwsh, "/tmp/it\xE2\x80\x99s", "'/tmp/it\xE2\x80\x99\xE2\x80\x99s'"},
      {K::Pwsh, "-x", "'-x'"},
      {K::Pwsh, "0x10", "'0x10'"},
      {K::Pwsh, "a,b", "'a,b'"},
      {K::Pwsh, "/tmp/a\x1b" "b$`\"", "\"/tmp/a`u{1B}b`$```\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_path_for_shell(c.path, c.shell), c.quoted) << c.path;
}

namespace {

// Paths that must reach a command as exactly one argument, byte for byte.
const std::string kHardPaths[] = {
    "My File's $x.txt",
    "/tmp/a b/c(1).txt",
    "a\"b`c`\\d",
    "$(id) ${HOME} $HOME",
    "x\ny",
    "tab\there",
    "esc\x1b[201~",
    "/tmp/\xC3\xA9 \xC3\xBC",
    "bad\xFF\xFE" "byte",
    "c1\xC2\x9Bx",
    "=ls",
    "%1",
    "%self",
    "^a^b",
    "/tmp/a^b",
    "~/x",
    "*",
    "a{b,c}",
    "!!",
    "'",
    "\\",
    "it's \\'q",
    "#x",
    "a;b&c|d<e>f",
    "/home/u/plain-1.2_x+y:z,w@h%q=r.txt",
};

// Runs `printf '%s\n' <word>` in the shell; answers what it printed.
std::optional<std::string> shell_prints(const std::vector<std::string>& argv_head, const std::string& prelude,
                                        const std::string& word) {
  std::vector<std::string> argv = argv_head;
  // The word goes into the script bare, so the shell parses it just as it would a typed line.
  // printf repeats its format for each argument, so a word that fell apart into two would print
  // two lines and fail the comparison.
  argv.push_back(prelude + "printf '%s\\n' " + word);
  ProcessOptions o;
  o.argv = argv;
  std::string error;
  auto r = run_process(o, &error);
  // A shell that could not be run gives no value, which never equals the expected text, so it
  // fails the check instead of passing unseen.
  if (!r) return std::nullopt;
  return r->out;
}

void check_shell(const std::string& program, std::vector<std::string> argv_head, const std::string& prelude,
                 ShellKind kind) {
  // GTEST_SKIP returns from this helper only. The tests that call it do nothing afterwards, so
  // nothing runs without the shell.
  if (find_on_path(program).empty()) GTEST_SKIP() << program << " is not installed";
  for (const auto& path : kHardPaths) {
    const std::string quoted = quote_path_for_shell(path, kind);
    // The comparison covers expansion as well as splitting: "$(id) ${HOME} $HOME" has to come back
    // as those characters, and "x\ny" as two lines with one more line end after them.
    EXPECT_EQ(shell_prints(argv_head, prelude, quoted), path + "\n") << program << ": " << quoted;
  }
}

}  // namespace

TEST(ShellQuoting, BashTakesEachPathAsOneArgument) {
  // The flags keep the user's startup files from changing the result. The two options make missing
  // quotes show: with nullglob a bare pattern that matches no file vanishes instead of staying as
  // written.
  check_shell("bash", {"bash", "--norc", "--noprofile", "-c"}, "shopt -s extglob nullglob; ", ShellKind::Bash);
}

TEST(ShellQuoting, ZshTakesEachPathAsOneArgument) {
  // extendedglob makes ^ and # pattern characters, so paths such as "/tmp/a^b" only come through
  // if they were quoted. -f leaves out the user's startup files.
  check_shell("zsh", {"zsh", "-f", "-c"}, "setopt extendedglob; ", ShellKind::Zsh);
}

TEST(ShellQuoting, FishTakesEachPathAsOneArgument) {
  check_shell("fish", {"fish", "--no-config", "-c"}, "", ShellKind::Fish);
}

// ---- the paste source ----

TEST_F(ClipboardTest, FilesComeFirstQuotedAndJoinedByBlanks) {
  clip->files = {"/tmp/a.txt", "/tmp/My Files/b.txt", "/tmp/c(1).txt"};
  // Text is present as well, and the recorded reads show that it is not even asked for once there
  // are files.
  clip->text = "not this";
  EXPECT_EQ(paste_source(), "/tmp/a.txt '/tmp/My Files/b.txt' '/tmp/c(1).txt'");
  EXPECT_EQ(clip->reads, std::vector<std::string>{"files"});
  clip->files = {"/tmp/it's"};
  // The same source quotes in fish's form when told that shell, with \' inside the quotes.
  EXPECT_EQ(paste_source(ShellKind::Fish), "'/tmp/it\\'s'");
}

TEST_F(ClipboardTest, TextComesNextUnchanged) {
  // The quotes and the CR LF must come back untouched. Text is not quoted like a path, and its
  // line ends are only converted when it is typed into the pane.
  clip->text = "echo 'hi'\r\n";
  clip->png = "PNG";
  EXPECT_EQ(paste_source(), "echo 'hi'\r\n");
  EXPECT_EQ(clip->reads, (std::vector<std::string>{"files", "text"}));
}

TEST_F(ClipboardTest, EmptyTextFallsThroughToTheImageSavedPrivately) {
  // The length 13 is stated because the data holds a NUL: four bytes up to "PNG", four control
  // bytes, the NUL and "data". An image cut at the NUL would fail the comparison with the file.
  clip->png = std::string("\x89PNG\r\n\x1a\n\0data", 13);
  clip->deferred = true;  // the chain holds across later answers
  ::testing::internal::CaptureStderr();
  auto got = paste_source();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(clip->reads, (std::vector<std::string>{"files", "text", "png"}));
  ASSERT_TRUE(got);
  const std::filesystem::path path(*got);  // mkdtemp's letters need no quotes
  EXPECT_EQ(log, "[pane-clipboard] clipboard image \xE2\x86\x92 " + *got + "\n");
  EXPECT_TRUE(path.filename().string().starts_with("pasted-image-"));
  EXPECT_EQ(path.extension(), ".png");
  EXPECT_EQ(read_regular_file(*got, 1024).data, clip->png);
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  // The mask removes the file type bits from st_mode, leaving the permissions: full access for the
  // owner and none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(path.parent_path().filename().string().starts_with("tavik-clipboard-"));

  // One folder for the process.
  auto second = save_clipboard_image("x");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::filesystem::path(*second).parent_path(), path.parent_path());
  // The folder is shared but the names differ, so a later image does not overwrite one whose path
  // has already been typed.
  EXPECT_NE(*second, *got);
}

TEST_F(ClipboardTest, NothingUsableMeansNoPaste) {
  EXPECT_EQ(paste_source(), std::nullopt);
  // A list holding one empty name is not an empty list, but it quotes to an empty text. That must
  // count as nothing to paste too.
  clip->files = {""};
  EXPECT_EQ(paste_source(), std::nullopt);
}

// ---- reading and copying ----

TEST_F(ClipboardTest, ReadingTakesTheSelectionElseEverythingAndLeavesNoSelection) {
  EXPECT_EQ(read_pane_selection_text("nope"), "");
  pane("hello\r\nworld");
  // The pane was written with CR LF, and the text read back joins its lines with a plain LF.
  EXPECT_EQ(read_pane_selection_text("t1"), "hello\nworld");
  EXPECT_FALSE(has_selection("t1"));

  PaneEngine* e = find_pane_engine("t1");
  GhosttySelection sel{};
  sel.size = sizeof sel;
  GhosttyPoint from{GHOSTTY_POINT_ACTIVE, {}}, to{GHOSTTY_POINT_ACTIVE, {}};
  // Coordinates are column, then row, counted from 0, and the end cell is included. Columns 0 to 2
  // of row 1 in "world" give "wor".
  from.value.coordinate = {0, 1};
  to.value.coordinate = {2, 1};
  ASSERT_EQ(ghostty_terminal_grid_ref(e->terminal, from, &sel.start), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_terminal_grid_ref(e->terminal, to, &sel.end), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_terminal_set(e->terminal, GHOSTTY_TERMINAL_OPT_SELECTION, &sel), GHOSTTY_SUCCESS);
  EXPECT_EQ(read_pane_selection_text("t1"), "wor");
  // A selection that was there before the read has to survive it, just as a read without one must
  // not leave one behind.
  EXPECT_TRUE(has_selection("t1"));
}

TEST_F(ClipboardTest, ReadAndCopyCommands) {
  EXPECT_EQ(call(app, "ghostty_pane_read_text", Json{{"id", "nope"}}).value, "");
  EXPECT_EQ(call(app, "ghostty_pane_copy", Json{{"id", "nope"}}).value, nullptr);
  pane();  // an empty pane has nothing to copy either
  EXPECT_EQ(call(app, "ghostty_pane_copy", Json{{"id", "t1"}}).value, nullptr);
  // Copying from an unknown or an empty pane must leave the clipboard alone, because setting an
  // empty text would wipe out what the user had there.
  EXPECT_TRUE(clip->sets.empty());

  write_pane_vt("t1", "hello\r\nworld");
  EXPECT_EQ(call(app, "ghostty_pane_read_text", Json{{"id", "t1"}}).value, "hello\nworld");
  EXPECT_EQ(call(app, "ghostty_pane_copy", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(clip->sets, std::vector<std::string>{"hello\nworld"});
  EXPECT_FALSE(has_selection("t1"));

  // A clipboard that refuses is only logged. The command still answers null, so its caller does
  // not learn of the failure.
  clip->refuse = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(app, "ghostty_pane_copy", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pane-clipboard] set failed: refused\n");
}

TEST_F(ClipboardTest, ReadingFromAnotherThreadWaitsForTheMainThread) {
  pane("from main");
  std::string got;
  std::atomic<bool> done{false};
  // The read is asked for off the main thread, so it waits for a job that this thread must run.
  // Calling join() first would leave nobody to run it, hence the loop below until `done` is set.
  // `got` is read only after the join.
  std::thread caller([&] {
    got = call(app, "ghostty_pane_read_text", Json{{"id", "t1"}}).value.get<std::string>();
    done = true;
  });
  while (!done) app.run_posted();
  caller.join();
  EXPECT_EQ(got, "from main");
}

// ---- paste, drop and typed text commands ----

TEST_F(ClipboardTest, PasteCommandsTypeWhatTheClipboardHolds) {
  PtySession& p = pane();
  clip->files = {"/tmp/a.txt", "/tmp/My Files/b.txt"};
  EXPECT_EQ(call(app, "ghostty_pane_paste", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(p.typed(), "/tmp/a.txt '/tmp/My Files/b.txt'");

  // Files come before text, so they have to be cleared for the text to be reached.
  clip->files.clear();
  clip->text = "one\ntwo";
  write_pane_vt("t1", "\x1b[?2004h");
  EXPECT_EQ(call(app, "ghostty_pane_paste", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(p.typed(), "\x1b[200~one\rtwo\x1b[201~");

  // The primary selection goes through the same cleaning as a normal paste: ESC is dropped and LF
  // becomes CR. Bracketed mode is still on from the step before, so the markers appear here too.
  clip->primary = "prim\x1b\n";
  EXPECT_EQ(call(app, "ghostty_pane_paste_primary", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(p.typed(), "\x1b[200~prim\r\x1b[201~");

  // No pane, no session: nothing happens, the answer stays null.
  EXPECT_EQ(call(app, "ghostty_pane_paste", Json{{"id", "nope"}}).value, nullptr);
}

TEST_F(ClipboardTest, DropAnswersAndTypesExactlyTheQuotedPath) {
  PtySession& p = pane();
  EXPECT_EQ(call(app, "ghostty_pane_drop", Json{{"id", "t1"}, {"path", "/tmp/notes.txt"}}).value, "/tmp/notes.txt");
  // What is typed equals the answer, with no blank or line end added after the path.
  EXPECT_EQ(p.typed(), "/tmp/notes.txt");
  EXPECT_EQ(call(app, "ghostty_pane_drop", Json{{"id", "t1"}, {"path", "/tmp/My File's.txt"}}).value,
            "'/tmp/My File'\\''s.txt'");
  EXPECT_EQ(p.typed(), "'/tmp/My File'\\''s.txt'");
  // An empty path answers an empty text and types nothing, not a pair of quotes.
  EXPECT_EQ(call(app, "ghostty_pane_drop", Json{{"id", "t1"}, {"path", ""}}).value, "");
  EXPECT_EQ(p.typed(), "");

  // Quoted for the shell the session runs.
  set_shell("t1", "fish");
  EXPECT_EQ(call(app, "ghostty_pane_drop", Json{{"id", "t1"}, {"path", "/tmp/it's"}}).value, "'/tmp/it\\'s'");
  EXPECT_EQ(p.typed(), "'/tmp/it\\'s'");
  // Without a pane the answer is still the quoted path, in the POSIX form as there is no session
  // to name a shell.
  EXPECT_EQ(call(app, "ghostty_pane_drop", Json{{"id", "nope"}, {"path", "/tmp/a b"}}).value, "'/tmp/a b'");
}

TEST_F(ClipboardTest, InputTextIsTypedAsReceived) {
  PtySession& p = pane();
  // Bracketed paste is switched on so that the test would notice if this text were treated as a
  // paste. It must arrive without markers, with its LF and ESC intact.
  write_pane_vt("t1", "\x1b[?2004h");
  EXPECT_EQ(call(app, "ghostty_pane_input_text", Json{{"id", "t1"}, {"text", "a\nb\x1b"}}).value, nullptr);
  EXPECT_EQ(p.typed(), "a\nb\x1b");
  EXPECT_EQ(call(app, "ghostty_pane_input_text", Json{{"id", "nope"}, {"text", "x"}}).value, nullptr);
}

namespace {

// An event loop that is gone: every post fails.
class GoneApp : public FakeApp {
 public:
  bool post_main(std::function<void()>) override { return false; }
  // Claiming not to be on the main thread makes the commands post their work instead of doing it
  // directly, so they meet the failing post.
  bool on_main_thread() const override { return false; }
};

}  // namespace

TEST(PaneClipboardCommands, AFailedPostAnswersOnlyThePaste) {
  GoneApp gone;
  gone.manage(std::make_shared<Registry>());
  // Paste reports the failed post as an error. The others below fall back to their ordinary
  // answers: an empty text, null, or for a drop the quoted path, which needs no main thread.
  EXPECT_EQ(*call(gone, "ghostty_pane_paste", Json{{"id", "t1"}}).error,
            "runtime error: failed to send message to the webview");
  EXPECT_EQ(call(gone, "ghostty_pane_read_text", Json{{"id", "t1"}}).value, "");
  EXPECT_EQ(call(gone, "ghostty_pane_copy", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(call(gone, "ghostty_pane_paste_primary", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(call(gone, "ghostty_pane_drop", Json{{"id", "t1"}, {"path", "/a b"}}).value, "'/a b'");
}

// ---- OSC 52 ----

TEST_F(ClipboardTest, ProgramsSetTheClipboardWithOsc52) {
  pane();
  ::testing::internal::CaptureStderr();
  write_pane_vt("t1", "\x1b]52;c;Y29waWVk\x07");  // "copied"
  write_pane_vt("t1", "\x1b]52;p;cHJpbWFyeQ==\x07");  // "primary": logged only
  // Both writes are logged with the length of the decoded text, 6 and 7, although only the one for
  // `c` reaches the clipboard.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vt] osc52 write id=t1 len=6\n[vt] osc52 write id=t1 len=7\n");
  EXPECT_EQ(clip->sets, std::vector<std::string>{"copied"});
}

TEST_F(ClipboardTest, Osc52FromTheOutputReaderIsSetOnTheMainThread) {
  pane();
  ::testing::internal::CaptureStderr();
  // Split across two reads, as a flood delivers it.
  feed_pane_output(app, "t1", "\x1b]52;c;Y29w");
  // The sequence is complete only with this second piece, so the parser has to keep its state from
  // one feed to the next.
  feed_pane_output(app, "t1", "aWVk\x07");
  // Waiting first gives the next check its meaning: the output has been handled by then, so an
  // empty `sets` shows that the write was left for the main thread and not merely late.
  wait_pane_output();
  EXPECT_TRUE(clip->sets.empty()) << "set on the writer thread";
  // Runs posted jobs until none are left, as one job may post another.
  while (app.run_posted() > 0) {
  }
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(clip->sets, std::vector<std::string>{"copied"});
}

TEST_F(ClipboardTest, Osc52TakesTheFirstTextEntryOnly) {
  struct Entry {
    const char* mime;
    std::string data;
  };
  // `log` is the whole expected stderr, so an empty one means that the request must pass without a
  // word.
  struct Case {
    std::vector<Entry> entries;
    std::vector<std::string> sets;
    std::string log;
  };
  // An entry counts as text when its type begins with "text/": "text" alone does not, "text/"
  // does. A null type ends the list, so nothing after it is seen. An empty first text entry
  // settles the matter and the second is not tried. In the last case the log counts the 4 bytes
  // received, while the clipboard gets 6, as the bad byte becomes a three-byte replacement
  // character.
  const Case cases[] = {
      {{{"image/png", "\x89PNG"}}, {}, ""},
      {{{"text/plain;charset=utf-8", "abc"}}, {"abc"}, "[vt] osc52 write id=t1 len=3\n"},
      {{{"image/png", "P"}, {"text/html", "<b>"}, {"text/plain", "b"}}, {"<b>"}, "[vt] osc52 write id=t1 len=3\n"},
      {{{"text", "short"}, {"text/", "x"}}, {"x"}, "[vt] osc52 write id=t1 len=1\n"},
      {{{nullptr, ""}, {"text/plain", "after the end"}}, {}, ""},
      {{{"text/plain", ""}, {"text/plain", "second"}}, {}, ""},
      {{{"text/plain", "bad\xFF"}}, {"bad\xEF\xBF\xBD"}, "[vt] osc52 write id=t1 len=4\n"},
  };
  for (const auto& c : cases) {
    clip->sets.clear();
    std::vector<GhosttyClipboardContent> contents;
    // The loop must take the entries by reference. `contents` stores pointers to their bytes, and
    // those of a copy would be gone when the request is handled.
    for (const auto& e : c.entries)
      contents.push_back({e.mime, e.mime ? std::strlen(e.mime) : 0, reinterpret_cast<const uint8_t*>(e.data.data()),
                          e.data.size()});
    GhosttyClipboardWriteRequest request{GHOSTTY_CLIPBOARD_STANDARD, contents.data(), contents.size()};
    ::testing::internal::CaptureStderr();
    on_clipboard_write("t1", request);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.entries.size();
    EXPECT_EQ(clip->sets, c.sets) << c.log;
  }
}

TEST_F(ClipboardTest, Osc52InTheReplayIsDropped) {
  // The copy sequence is part of the session's earlier output, which the pane shows when it is
  // placed. Repeating an old copy then would overwrite whatever the user has copied since.
  add_session("t2", std::nullopt, "old\x1b]52;c;Y29waWVk\x07");
  ::testing::internal::CaptureStderr();
  upsert("t2", 20, 5);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("osc52"), std::string::npos);
  EXPECT_TRUE(clip->sets.empty());
  write_pane_vt("t2", "\x1b]52;c;Y29waWVk\x07");  // live output is taken
  EXPECT_EQ(clip->sets, std::vector<std::string>{"copied"});
}

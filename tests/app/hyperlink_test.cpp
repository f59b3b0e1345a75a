// The hyperlink module: HYPERLINK through a real engine sheet (payloads,
// labels and its five messages), the handler's display, registration, URL
// recognition, and opening a URL through a stand-in for the desktop's
// handler put first on PATH.
#include "app/hyperlink.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "temp_dir.hpp"

namespace kc = korel_core;
using tabrin::testing_support::TempDir;

namespace {

// Joins the two halves of a payload, url first and label after it. As a constant of its own it
// also keeps the hex escape apart from what follows: written inline, "\x1fa" would be read as one
// longer escape.
const std::string SEP = "\x1f";

// GoogleTest makes a new fixture object for each TEST_F, so each test starts with an empty sheet
// on which SetUp has just registered the hyperlink type and function.
class HyperlinkSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs its formulas on a sheet that
    // does not know HYPERLINK.
    ASSERT_TRUE(tabrin::store::hyperlink::register_hyperlink(sheet_).has_value());
  }

  // ASSERT_TRUE returns from the function it stands in, which must therefore be void. A refused
  // edit leaves this helper early and marks the test failed, but the calling test body still goes
  // on.
  void set(const std::vector<std::pair<std::string, std::string>>& cells) {
    ASSERT_TRUE(sheet_.set_cells(cells).has_value());
  }
  kc::CellValue value(const std::string& id) const { return sheet_.values().at(id); }
  // Renders through the registry, so the text of a custom value comes from the registered handler
  // and not from the raw payload.
  std::string shown(const std::string& id) const { return sheet_.registry()->render(value(id)); }

  kc::Sheet sheet_;
};

// Checks the stored payload and the displayed text separately, because the payload holds the url
// as well and the display drops it.
TEST_F(HyperlinkSheet, PayloadAndLabel) {
  struct Case {
    const char* formula;
    std::string payload;
    std::string shown;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://x.org\")", "http://x.org" + SEP + "http://x.org", "http://x.org"},
      {"=HYPERLINK(\"http://x.org\", \"X\")", "http://x.org" + SEP + "X", "X"},
      {"=HYPERLINK(\"http://x.org\", \"\")", "http://x.org" + SEP + "http://x.org", "http://x.org"},
      {"=HYPERLINK(\"http://x.org\", 2.5)", "http://x.org" + SEP + "2.5", "2.5"},
      {"=HYPERLINK(\"http://x.org\", 3)", "http://x.org" + SEP + "3", "3"},
      {"=HYPERLINK(\"http://x.org\", TRUE)", "http://x.org" + SEP + "TRUE", "TRUE"},
      {"=HYPERLINK(\"\")", SEP, ""},
      {"=HYPERLINK(\"not a url\")", "not a url" + SEP + "not a url", "not a url"},
      {"=HYPERLINK(C1)", "http://a\tb" + SEP + "http://a\tb", "http://a\tb"},
      {"=HYPERLINK(A1:A2)", "http://a" + SEP + "the label", "the label"},
  };
  // The same sheet serves all cases: each pass overwrites B1 with the next formula and writes the
  // same inputs around it again.
  for (const Case& c : cases) {
    set({{"A1", "http://a"}, {"A2", "the label"}, {"C1", "http://a\tb"}, {"B1", c.formula}});
    const kc::CellValue v = value("B1");
    // Must be fatal, since the lines below read custom_value(). The message adds the rendered
    // cell, which for a failed formula is the error text.
    ASSERT_TRUE(v.is_custom()) << c.formula << " " << shown("B1");
    EXPECT_EQ(v.custom_value().type_tag, "hyperlink") << c.formula;
    EXPECT_EQ(v.custom_value().payload, c.payload) << c.formula;
    EXPECT_EQ(shown("B1"), c.shown) << c.formula;
  }
}

// Pins the exact wording of each error, both as the cell's error value and as the text the cell
// shows.
TEST_F(HyperlinkSheet, FiveMessages) {
  struct Case {
    const char* formula;
    const char* message;
  };
  // The cases also fix the order of the checks. With C1 as both url and label, the url's message
  // wins. A1:A3 spreads into three arguments and so fails on the count before any type is looked
  // at. C5 is never set, so it stands for an empty cell, which is neither a valid url nor a valid
  // label. A nested HYPERLINK is no label either, although it displays as text.
  const Case cases[] = {
      {"=HYPERLINK()", "HYPERLINK: expected 1 or 2 arguments"},
      {"=HYPERLINK(\"a\", \"b\", \"c\")", "HYPERLINK: expected 1 or 2 arguments"},
      {"=HYPERLINK(A1:A3)", "HYPERLINK: expected 1 or 2 arguments"},
      {"=HYPERLINK(1)", "HYPERLINK: url must be text"},
      {"=HYPERLINK(1, \"label\")", "HYPERLINK: url must be text"},
      {"=HYPERLINK(TRUE)", "HYPERLINK: url must be text"},
      {"=HYPERLINK(C5)", "HYPERLINK: url must be text"},
      {"=HYPERLINK(C1)", "HYPERLINK: url contains an unsupported control character"},
      {"=HYPERLINK(C1, C1)", "HYPERLINK: url contains an unsupported control character"},
      {"=HYPERLINK(\"http://a\", C5)", "HYPERLINK: label must be text, number, or boolean"},
      {"=HYPERLINK(\"http://a\", HYPERLINK(\"x\"))",
       "HYPERLINK: label must be text, number, or boolean"},
      {"=HYPERLINK(\"http://a\", C1)",
       "HYPERLINK: label contains an unsupported control character"},
  };
  // C1 holds the separator itself inside otherwise plain text. Were it let through, the payload
  // would have a second separator, and the split between url and label would move.
  for (const Case& c : cases) {
    set({{"A1", "a"}, {"A2", "b"}, {"A3", "c"}, {"C1", "x" + SEP + "y"}, {"B1", c.formula}});
    const kc::CellValue v = value("B1");
    ASSERT_TRUE(v.is_error()) << c.formula;
    EXPECT_EQ(v.error_value(), kc::FormulaError::message(c.message)) << c.formula;
    EXPECT_EQ(shown("B1"), c.message) << c.formula;
  }
}

TEST_F(HyperlinkSheet, EngineRulesApplyToHyperlinks) {
  set({{"B1", "=HYPERLINK(\"http://a\", \"A\")"},
       {"B2", "=HYPERLINK(\"http://a\", \"A\")"},
       {"B3", "=HYPERLINK(\"http://a\", \"other\")"},
       {"C1", "=B1=B2"},
       {"C2", "=B1=B3"},
       {"C3", "=B1&\"!\""},
       {"C4", "=B1<B3"}});
  // B1 and B2 have the same url and label, so they compare equal. B3 differs in its label alone,
  // and that is enough to make it unequal.
  EXPECT_EQ(value("C1"), kc::CellValue::boolean(true));
  EXPECT_EQ(value("C2"), kc::CellValue::boolean(false));
  // Concatenation takes the displayed label "A", not the payload, so no url or separator leaks
  // into the text.
  EXPECT_EQ(value("C3"), kc::CellValue::text("A!"));
  // As text, "A" sorts before "other", yet the result is FALSE: the order of two hyperlinks does
  // not follow their labels.
  EXPECT_EQ(value("C4"), kc::CellValue::boolean(false));
  // No cell text is a hyperlink literal.
  set({{"A9", "http://example.org"}});
  EXPECT_EQ(value("A9"), kc::CellValue::text("http://example.org"));
}

// SetUp has made the first registration, so this call is the second one on the same sheet.
TEST_F(HyperlinkSheet, RegisteringTwiceIsRefused) {
  const auto again = tabrin::store::hyperlink::register_hyperlink(sheet_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kc::RegistryError::duplicate_type_tag("hyperlink"));
  // The refused call must leave the registry as it was: still one type and one function, with
  // nothing half added.
  EXPECT_EQ(sheet_.registry()->types().size(), 1u);
  EXPECT_EQ(sheet_.registry()->functions().size(), 1u);
}

// Calls the handler directly, without a sheet, so it can be given payloads that the HYPERLINK
// function itself would not produce.
TEST(HyperlinkType, DisplayIsTheLabel) {
  const tabrin::store::HyperlinkType h;
  EXPECT_EQ(h.type_tag(), "hyperlink");
  EXPECT_EQ(h.display({"hyperlink", "http://a" + SEP + "label"}), "label");
  // The split is at the first separator. Whatever follows belongs to the label, further separators
  // included, so "l", separator, "m" comes back whole.
  EXPECT_EQ(h.display({"hyperlink", "http://a" + SEP + "l" + SEP + "m"}), "l" + SEP + "m");
  // Without a separator the whole payload is shown, while one with nothing after it shows an empty
  // label.
  EXPECT_EQ(h.display({"hyperlink", "no separator"}), "no separator");
  EXPECT_EQ(h.display({"hyperlink", "http://a" + SEP}), "");
  EXPECT_EQ(h.edit_repr({"hyperlink", "http://a" + SEP + "label"}), "label");
  EXPECT_EQ(h.parse_literal("http://a"), std::nullopt);
  const auto v = kc::CellValue::custom("hyperlink", "u" + SEP + "l");
  // The handler gives no answer of its own here, even for two equal values. The TRUE that =B1=B2
  // yields in a sheet therefore comes from the engine.
  EXPECT_FALSE(h.binary_op(kc::BinaryOperator::Add, v, v));
  EXPECT_FALSE(h.compare(kc::CompareOperator::Equal, v, v));
  EXPECT_EQ(h.as_number(v.custom_value()), std::nullopt);
}

// A text counts as a url if it starts with one of the listed prefixes in lower case, has something
// after the prefix, and holds no white space anywhere.
TEST(LooksLikeUrl, PrefixesAndWhiteSpace) {
  struct Case {
    std::string text;
    bool url;
  };
  const Case cases[] = {
      {"", false},
      {"http://", false},
      {"https://", false},
      {"mailto:", false},
      {"ftp://", false},
      {"ftps://", false},
      {"file://", false},
      {"http://a", true},
      {"https://a", true},
      {"mailto:a", true},
      {"ftp://a", true},
      {"ftps://a", true},
      {"file:///etc/hosts", true},
      {"HTTP://a", false},
      {"Https://a", false},
      {"MAILTO:a", false},
      {"gopher://a", false},
      {"www.example.org", false},
      {"http:/a", false},
      {"http://a b", false},
      {" http://a", false},
      {"http://a\t", false},
      {"http://a\nb", false},
      {"http://a\vb", false},
      {"http://a\fb", false},
      {"http://a\rb", false},
      {"http://a\u0085b", false},
      {"http://a\u00a0b", false},
      {"http://a\u1680b", false},
      {"http://a\u2000b", false},
      {"http://a\u200ab", false},
      {"http://a\u2028b", false},
      {"http://a\u2029b", false},
      {"http://a\u202fb", false},
      {"http://a\u205fb", false},
      {"http://a\u3000b", false},
      {"http://a\u200bb", true},
      {"http://\xc3\xa9", true},
      {"http://a\xff", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tabrin::app::hyperlink::looks_like_url(c.text), c.url) << c.text;
}

/// Sets an environment variable for the guard's lifetime.
class EnvGuard {
 public:
  // Copies the old value into a string before calling setenv, because the pointer from getenv may
  // stop being valid once the variable changes. The name is kept as a bare pointer, so it must
  // outlive the guard, as the literals passed here do.
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, since an empty value and no value are
      // different states.
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after a later guard had changed it.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

/// Writes an executable stand-in for xdg-open into `dir`.
void write_opener(const std::filesystem::path& dir, const std::string& body) {
  const auto file = dir / "xdg-open";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Linux refuses to execute a file that is still open for writing.
  std::ofstream(file) << "#!/bin/sh\n" << body;
  // A file made by ofstream has no execute permission. An explicit chmod sets the mode regardless
  // of the umask.
  chmod(file.c_str(), 0755);
}

// A file that is missing or cannot be opened reads as an empty string, with no error of its own.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The opener runs on after open_url answers: waits for the file it writes
/// (through a rename, so it is whole once it exists), at most 10 s.
std::string await_file(const std::filesystem::path& file) {
  // The steady clock is used because a change of the system time would stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // After a timeout this reads the missing file as "", so the caller's comparison fails with a
  // visible difference and the test does not hang.
  return read_file(file);
}

/// Shell text that writes `what` into `file` whole.
std::string write_whole(const std::string& what, const std::filesystem::path& file) {
  // The braces collect the output of all commands in one redirection to a .part file, and mv then
  // renames it within the same directory, so a reader sees either no file or the full one. `what`
  // must not end in a semicolon, as one is added here, and the path must hold no single quote.
  return "{ " + what + "; } > '" + file.string() + ".part' && mv '" + file.string() + ".part' '" +
         file.string() + "'\n";
}

TEST(OpenUrl, RefusesTextsThatAreNoUrl) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  write_opener(dir.path(), "touch '" + marker.string() + "'\n");
  EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
  for (const char* text : {"", "-v", "--help", "http://a b", "javascript:alert(1)", "http://"}) {
    const auto r = tabrin::app::hyperlink::open_url(text);
    EXPECT_FALSE(r.has_value()) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenUrl, PassesTheUrlAsOneArgumentWithoutAShell) {
  TempDir dir;
  const auto out = dir.path() / "args";
  write_opener(dir.path(), write_whole("echo \"$#\"; printf '%s\\n' \"$1\"", out));
  EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
  // Full of characters that a shell would act on: a semicolon, $(), backticks, & and |. It uses
  // ${IFS} where a command would have a blank, because a url with white space is refused before
  // any opener starts.
  const std::string url = "http://x.org/a;b$(touch${IFS}pwned)&c=`id`|d";
  const auto r = tabrin::app::hyperlink::open_url(url);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The first line is the number of arguments and the second the argument itself, so a url that
  // was split or expanded would show in either.
  EXPECT_EQ(await_file(out), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(OpenUrl, StandardStreamsAreTheNullDevice) {
  TempDir dir;
  // The three links are read into variables before write_whole's braces begin. Inside the braces
  // the shell's standard output is the .part file, and descriptor 1 would show that path.
  const auto out = dir.path() / "fds";
  // $$ is the stand-in's own shell, also inside the command substitutions.
  write_opener(dir.path(),
               "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
               "c=$(readlink /proc/$$/fd/2)\n" +
                   write_whole("printf '%s\\n' \"$a\" \"$b\" \"$c\"", out));
  EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(tabrin::app::hyperlink::open_url("https://example.org").has_value());
  EXPECT_EQ(await_file(out), "/dev/null\n/dev/null\n/dev/null\n");
}

// The editor's blocked and ignored signals do not reach the opener.
TEST(OpenUrl, TheOpenerStartsWithDefaultSignals) {
  TempDir dir;
  const auto out = dir.path() / "signals";
  // Builtins only: the shell blocks every signal while it forks a command,
  // and a forked reader could see that passing mask.
  write_opener(dir.path(),
               write_whole("while read -r line; do case $line in Sig*) echo \"$line\";; "
                           "esac; done < /proc/$$/status",
                           out));
  EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
  // A blocked signal and an ignored one both survive exec, unlike a handler, which exec resets.
  // SIGUSR1 is blocked and SIGUSR2 ignored here, so each of the two inherited states has a signal
  // to show it.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t saved;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved), 0);
  const auto old_handler = std::signal(SIGUSR2, SIG_IGN);
  const auto r = tabrin::app::hyperlink::open_url("https://example.org");
  // Both settings go back before the ASSERT below, which may leave the test early and would
  // otherwise pass them on to the tests that follow.
  std::signal(SIGUSR2, old_handler);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::string text = await_file(out);
  // Finds the line by its name and reads the hexadecimal number after it; stoull skips the tab
  // between them and stops at the line's end. If the name is missing, the answer has all bits set,
  // so the expectations below fail instead of passing on an empty file.
  const auto mask = [&](std::string_view name) {
    const std::size_t at = text.find(name);
    return at == std::string::npos ? ~0ull
                                   : std::stoull(text.substr(at + name.size()), nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask. Where SIGUSR1 is 10, the tested bit is 1 << 9, or 0x200.
  EXPECT_EQ(mask("SigBlk:") & (1ull << (SIGUSR1 - 1)), 0u) << text;
  EXPECT_EQ(mask("SigIgn:") & (1ull << (SIGUSR2 - 1)), 0u) << text;
}

TEST(OpenUrl, FailuresAreMessages) {
  {
    TempDir empty;
    // The empty directory is the whole search path, so no opener can be found. The guard is
    // declared after the directory and thus destroyed first: PATH is restored before the directory
    // goes.
    EnvGuard path("PATH", empty.path().string());
    const auto r = tabrin::app::hyperlink::open_url("https://example.org");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "xdg-open not found");
  }
  // An opener that is there but cannot be executed is reported too.
  struct Case {
    const char* body;
    mode_t mode;
    const char* error;
  };
  // The first file lacks the execute bit, the second has it but no "#!" line, so the kernel
  // refuses each for its own reason. The second message also shows that such a file is not handed
  // to a shell, as execvp would do.
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", 0644, "Could not start xdg-open: Permission denied"},
      {"no interpreter line\n", 0755, "Could not start xdg-open: Exec format error"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "xdg-open";
    std::ofstream(file) << c.body;
    chmod(file.c_str(), c.mode);
    // The search goes on past a file it cannot run, so no other place may
    // hold an opener the machine has.
    EnvGuard path("PATH", dir.path().string());
    const auto r = tabrin::app::hyperlink::open_url("https://example.org");
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The editor goes on while the opener runs: open_url answers at once, and the
// opener is no child of the editor, so it can never become its zombie.
TEST(OpenUrl, TheOpenerIsNotWaitedForAndLeavesNoZombie) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // exec replaces the shell with sleep under the same process id, so the id written to the file
  // stays right while the checks below run.
  write_opener(dir.path(), write_whole("echo $$", pid_file) + "exec sleep 5\n");
  EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(tabrin::app::hyperlink::open_url("https://example.org").has_value());
  // If the file never appeared, the text is empty and stoi throws, which ends the test as a
  // failure.
  const pid_t opener = std::stoi(await_file(pid_file));
  // Signal 0 delivers nothing and just reports whether the process exists.
  EXPECT_EQ(::kill(opener, 0), 0) << "the opener still runs";
  std::ifstream stat("/proc/" + std::to_string(opener) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field of the stat line is the command name in parentheses, which may itself hold
  // blanks or parentheses. Reading from after the last ')' avoids that: "123 (sleep) S 1 ..."
  // gives state S and parent 1.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  EXPECT_NE(parent, ::getpid());
  // With WNOHANG, waitpid gives 0 for a running child and a process id for one that has ended.
  // Only a process without children gets -1 and ECHILD, so this also rules out a helper process
  // left unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the editor has no child left";
  EXPECT_EQ(errno, ECHILD);
  ::kill(opener, SIGKILL);
}

}  // namespace

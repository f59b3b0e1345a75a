// Runs the real tabrin binary for end-to-end tests: posix_spawn, no shell,
// standard input from the null device, output and status captured, in a
// per-test temporary directory. Workbooks are given their schema by the store
// and their cells, or foreign contents, by the sqlite3 shell.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_actions.hpp"
#include "store/errors.hpp"
#include "store/store.hpp"
#include "store_access.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace tabrin::testing_support {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TABRIN_TEST_BIN");
    ASSERT_NE(bin, nullptr) << "TABRIN_TEST_BIN must name the directory of the tabrin binary";
    tabrin_ = (fs::path(bin) / "tabrin").string();
    ASSERT_TRUE(fs::exists(tabrin_)) << tabrin_;
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
  }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  /// Runs `program` with `args`; standard input is the null device, standard
  /// output `out_to` when one is given (it is then not read back).
  Outcome spawn(const std::string& program, const std::vector<std::string>& args,
                bool search_path = false, const fs::path& out_to = {}) {
    const fs::path out = out_to.empty() ? dir_ / ".stdout" : out_to;
    const fs::path err = dir_ / ".stderr";
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc =
        search_path
            ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    Outcome outcome;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
      return outcome;
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
      outcome.status = WEXITSTATUS(wstatus);
    }
    if (out_to.empty()) {
      outcome.out = read_file(out);
      fs::remove(out);
    }
    outcome.err = read_file(err);
    fs::remove(err);
    return outcome;
  }

  Outcome tabrin(const std::vector<std::string>& args, const fs::path& out_to = {}) {
    return spawn(tabrin_, args, false, out_to);
  }

  /// Runs tabrin with `args` and its standard output on a pseudo-terminal in
  /// raw mode, so what reaches the terminal is read back byte for byte;
  /// standard error goes to a file, standard input is the null device.
  Outcome tabrin_on_terminal(const std::vector<std::string>& args) {
    Outcome outcome;
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return outcome;
    }
    const fs::path err = dir_ / ".stderr";
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), slave, 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addclose(actions.get(), master);
    std::vector<std::string> storage{tabrin_};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tabrin_.c_str(), actions.get(), nullptr, argv.data(), environ);
    // Only the child holds the terminal's other end now: reading ends once it closes it.
    ::close(slave);
    if (rc != 0) {
      ::close(master);
      ADD_FAILURE() << "cannot start " << tabrin_ << ": " << std::strerror(rc);
      return outcome;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        outcome.out.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed the terminal
      }
    }
    ::close(master);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
      outcome.status = WEXITSTATUS(wstatus);
    }
    outcome.err = read_file(err);
    fs::remove(err);
    return outcome;
  }

  /// Runs SQL on a database file through the sqlite3 shell; its output.
  std::string sqlite3(const std::string& db, const std::string& sql) {
    Outcome shell = spawn("sqlite3", {db, sql}, true);
    EXPECT_EQ(shell.status, 0) << sql << "\n" << shell.err;
    return shell.out;
  }

  /// A committed workbook with the given sheets, its cells then written by
  /// the sqlite3 shell (raw texts only, no computed values).
  std::string workbook(std::string_view name, const std::vector<std::string>& sheets,
                       const std::string& cells_sql) {
    const std::string file = path(name);
    {
      auto store = store::Store::open(file);
      EXPECT_TRUE(store) << store.error().message();
      if (!store) return file;
      for (const std::string& sheet : sheets) {
        auto stmt = store::conn_of(*store).prepare("INSERT INTO sheet (name) VALUES (?)");
        EXPECT_TRUE(stmt && stmt->bind_text(1, sheet) && stmt->run());
      }
      EXPECT_TRUE(store->commit());
    }
    if (!cells_sql.empty()) sqlite3(file, cells_sql);
    return file;
  }

  std::string tabrin_;
  testing_support::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

}  // namespace tabrin::testing_support

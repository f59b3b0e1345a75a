// Opening a URL. The opener is started
// with posix_spawnp and an argv of its own: the URL comes from a cell, so it
// must never pass through a shell, and it is checked by looks_like_url first
// so that no text beginning with "-" can reach the opener as an option. The
// child's standard streams go to /dev/null because the editor owns the
// terminal.
#include "hyperlink.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "text/utf8.hpp"

extern char** environ;

namespace tabrin::hyperlink {

namespace {

constexpr std::array<std::string_view, 6> URL_PREFIXES = {
    "http://", "https://", "mailto:", "ftp://", "ftps://", "file://"};

/// Owns a posix_spawn_file_actions_t.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

constexpr const char* OPENER = "xdg-open";

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

bool looks_like_url(std::string_view text) {
  if (text.empty()) return false;
  // A byte that starts no valid sequence is never white space.
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded d = text::decode_utf8(text, pos);
    if (d.valid && text::is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  for (std::string_view prefix : URL_PREFIXES)
    if (text.size() > prefix.size() && text.starts_with(prefix)) return true;
  return false;
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!looks_like_url(url))
    return std::unexpected("Not a URL that can be opened: " + std::string(url));
  FileActions actions;
  if (!actions.ok()) return std::unexpected("Could not prepare the URL handler");
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0) != 0)
      return std::unexpected("Could not prepare the URL handler");
  }
  std::string program(OPENER);
  std::string argument(url);
  std::array<char*, 3> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int err = posix_spawnp(&pid, OPENER, actions.get(), nullptr, argv.data(), environ);
      err != 0) {
    if (err == ENOENT) return std::unexpected(std::string(OPENER) + " not found");
    return std::unexpected(std::string("Could not start ") + OPENER + ": " + errno_text(err));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(std::string("Could not wait for ") + OPENER + ": " +
                             errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return std::unexpected(std::string(OPENER) + " exited with status " +
                           std::to_string(WEXITSTATUS(status)));
  return std::unexpected(std::string(OPENER) + " ended by signal " +
                         std::to_string(WTERMSIG(status)));
}

}  // namespace tabrin::hyperlink

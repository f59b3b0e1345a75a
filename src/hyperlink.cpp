// Hyperlink values and HYPERLINK, and opening a URL. The opener is started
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

#include "korel_core/error.hpp"

extern char** environ;

namespace tabrin {

using korel_core::CellValue;
using korel_core::CustomValue;

std::string_view HyperlinkType::type_tag() const {
  return hyperlink::TAG;
}

std::string HyperlinkType::display(const CustomValue& value) const {
  const auto sep = value.payload.find(hyperlink::SEPARATOR);
  if (sep == std::string::npos) return value.payload;
  return value.payload.substr(sep + 1);
}

std::string HyperlinkType::edit_repr(const CustomValue& value) const {
  return display(value);
}

korel_core::CompareResult HyperlinkType::compare(korel_core::CompareOperator, const CellValue&,
                                                 const CellValue&) const {
  return std::nullopt;
}

std::string_view HyperlinkFn::name() const {
  return "HYPERLINK";
}

std::expected<CellValue, std::string> HyperlinkFn::call(const std::vector<CellValue>& args) const {
  if (args.size() != 1 && args.size() != 2)
    return std::unexpected("HYPERLINK: expected 1 or 2 arguments");
  if (!args[0].is_text()) return std::unexpected("HYPERLINK: url must be text");
  const std::string& url = args[0].text_value();
  if (url.find(hyperlink::SEPARATOR) != std::string::npos)
    return std::unexpected("HYPERLINK: url contains an unsupported control character");
  std::string label = url;
  if (args.size() == 2) {
    const CellValue& given = args[1];
    if (given.is_text()) {
      if (!given.text_value().empty()) label = given.text_value();
    } else if (given.is_number()) {
      label = given.to_string();
    } else if (given.is_bool()) {
      label = given.bool_value() ? "TRUE" : "FALSE";
    } else {
      return std::unexpected("HYPERLINK: label must be text, number, or boolean");
    }
  }
  if (label.find(hyperlink::SEPARATOR) != std::string::npos)
    return std::unexpected("HYPERLINK: label contains an unsupported control character");
  return CellValue::custom(std::string(hyperlink::TAG), url + hyperlink::SEPARATOR + label);
}

namespace hyperlink {

std::expected<void, korel_core::RegistryError> register_hyperlink(korel_core::Sheet& sheet) {
  if (auto r = sheet.register_type(std::make_shared<const HyperlinkType>()); !r) return r;
  return sheet.register_function(std::make_shared<const HyperlinkFn>());
}

namespace {

/// The next UTF-8 scalar at `pos`, moving past it; a byte that starts no
/// valid sequence is taken alone, as itself (it is never white space).
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int len = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<std::size_t>(len) > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += static_cast<std::size_t>(len);
  return c;
}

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
  for (std::size_t pos = 0; pos < text.size();)
    if (korel_core::error::is_unicode_whitespace(next_scalar(text, pos))) return false;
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

}  // namespace hyperlink
}  // namespace tabrin

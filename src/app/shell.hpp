// Running the user's own `!` commands: the one place where a text typed by
// the user goes to a shell. The command runs as `sh -c` in a process group
// of its own with standard input on /dev/null; standard output is captured
// up to a cap and standard error is kept for the message of a failure. A
// command that never ends can be cancelled: the whole group is killed, so a
// pipeline such as `yes | cat` cannot keep the read going.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tabrin::app::shell {

/// The editor's cap: standard output beyond this many bytes ends the run
/// with TooLarge.
inline constexpr std::uint64_t OUTPUT_CAP = 104857600;

class ShellError {
 public:
  /// Starting the child (or its error-output reader) failed.
  struct Spawn {
    std::string message;
  };
  /// The child ended unsuccessfully. `stderr_text` is its error output,
  /// trimmed and cut to 200 characters plus "..."; `code` is its exit code,
  /// none when a signal ended it (a cancelled run included).
  struct Failed {
    std::string stderr_text;
    std::optional<std::int32_t> code;
  };
  /// Standard output passed the cap; `got` is the number of bytes kept.
  struct TooLarge {
    std::uint64_t got = 0;
    std::uint64_t cap = 0;
  };
  /// Reading the output, waiting for the child or decoding the output failed.
  struct Io {
    std::string message;
  };

  using Variant = std::variant<Spawn, Failed, TooLarge, Io>;

  template <class Alt>
  requires std::is_constructible_v<Variant, Alt&&> ShellError(Alt&& alt)
      : kind_(std::forward<Alt>(alt)) {}

  const Variant& kind() const { return kind_; }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(kind_);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&kind_);
  }

  /// The text shown after "!: ", such as "exit 3: not found".
  std::string message() const;

 private:
  Variant kind_;
};

/// How the caller ends a run early. With `fd` set, the run polls it beside
/// the child's pipes; when it becomes readable, `requested` is asked (it must
/// consume what made the fd readable, such as a key press) and a true answer
/// cancels; without `requested`, readability alone cancels. With only
/// `requested`, it is asked about every 50 ms. Neither: the run cannot be
/// cancelled. `stop_fd` and `stop_requested` are a second source read the
/// same way, so the editor's own end (a termination signal) ends a run as
/// well as the user's Ctrl-C does.
struct Cancel {
  int fd = -1;
  std::function<bool()> requested;
  int stop_fd = -1;
  std::function<bool()> stop_requested = {};
};

/// Asks `cancel` once without waiting: a source with a descriptor only when
/// that descriptor is readable.
bool cancel_requested(const Cancel& cancel);

/// Runs `command` through `sh -c` and answers its standard output, which
/// must be valid UTF-8 and at most `output_cap` bytes (past it the group is
/// killed: TooLarge). A cancelled run kills the child's process group and
/// answers Failed without code or error text ("killed by signal").
std::expected<std::string, ShellError> run(std::string_view command, const Cancel& cancel = {},
                                           std::uint64_t output_cap = OUTPUT_CAP);

/// The invalid-data description of the first bad UTF-8 sequence, none for
/// valid text: "invalid utf-8 sequence of {} bytes from index {}" (the length
/// of the maximal invalid subpart, 1 to 3) or "incomplete utf-8 byte
/// sequence from index {}" when a sequence is cut off by the end.
std::optional<std::string> utf8_error(std::string_view bytes);

/// Error output as shown in a failure: invalid UTF-8 replaced by U+FFFD,
/// trimmed, and cut to its first 200 characters plus "..." when longer.
std::string prepare_stderr(std::string_view bytes);

}  // namespace tabrin::app::shell

// Test support for the X11 clipboard: a private Xvfb server per test, child
// processes (xclip) killed by scope, and small raw-xcb clients that play a
// silent owner or a clipboard manager. Every child is also tied to the test
// process with PR_SET_PDEATHSIG, so a crashed test leaves nothing behind.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11test {

/// The full path of `name` on PATH, or none.
std::optional<std::string> find_program(const std::string& name);

/// A child process, sent SIGKILL and reaped on destruction unless it ended.
class Child {
 public:
  struct Launch {
    std::vector<std::string> argv;
    std::string display;          // DISPLAY for the child; empty leaves it unset
    std::string stdin_path;       // empty: /dev/null
    bool capture_stdout = false;  // else /dev/null
    int keep_fd = -1;             // a descriptor the child inherits as is
  };
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  /// Reads standard output to its end and waits for the exit, both within
  /// `limit`; the exit status, or none when the child had to be killed.
  std::optional<int> finish(std::string& out, std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
};

/// A private Xvfb on a free display number, killed on destruction.
class Xvfb {
 public:
  /// Starts the server; `display()` is empty when it could not start.
  Xvfb();
  const std::string& display() const { return display_; }
  /// Ends the server at once (to test a lost connection).
  void kill();

 private:
  std::optional<Child> child_;
  std::string display_;
};

/// Runs `xclip` with `args` on `display` and returns its standard output
/// (none when it failed or hung).
std::optional<std::string> xclip_out(const std::string& display,
                                     const std::vector<std::string>& args);

/// Publishes `content` for `target` through a foreground xclip, and waits
/// until it owns the clipboard.
class XclipOwner {
 public:
  XclipOwner(const std::string& display, const std::string& target, const std::string& content);
  ~XclipOwner();
  bool ready() const { return ready_; }

 private:
  std::string path_;
  std::optional<Child> child_;
  bool ready_ = false;
};

/// The current owner window of CLIPBOARD on `display` (XCB_NONE when none).
xcb_window_t clipboard_owner(const std::string& display);

/// One answer of a MULTIPLE request: the type and bytes of a converted
/// target, or none when the owner refused that target.
struct PairAnswer {
  std::string type;
  std::string bytes;
};
/// Converts CLIPBOARD to MULTIPLE with one pair per target; none when the
/// whole request failed.
std::optional<std::vector<std::optional<PairAnswer>>> convert_multiple(
    const std::string& display, const std::vector<std::string>& targets);

/// A client that takes CLIPBOARD and never answers a request.
class SilentOwner {
 public:
  explicit SilentOwner(const std::string& display);
  ~SilentOwner();

 private:
  xcb_connection_t* conn_;
};

/// A clipboard manager: owns CLIPBOARD_MANAGER and, when asked to
/// SAVE_TARGETS, fetches text/html and UTF8_STRING from the owner (unless
/// told to stay silent) before it answers.
class FakeManager {
 public:
  FakeManager(const std::string& display, bool answer);
  ~FakeManager();
  bool ready() const { return ready_; }
  /// What it saved, once a hand-over completed.
  std::optional<std::pair<std::string, std::string>> saved();

 private:
  void run();
  xcb_connection_t* conn_;
  xcb_window_t window_ = 0;
  bool answer_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::string html_, text_;
  std::thread thread_;
};

/// A display of its own whose new clients wait `delay` at a gate and are
/// then relayed to `upstream` (an X server slow to answer) or closed (one
/// that drops them). Listens on the abstract socket of a free display number.
class GatedDisplay {
 public:
  enum class Then { Relay, Close };
  GatedDisplay(std::string upstream, std::chrono::milliseconds delay, Then then);
  ~GatedDisplay();
  GatedDisplay(const GatedDisplay&) = delete;
  GatedDisplay& operator=(const GatedDisplay&) = delete;
  /// Empty when no socket could be made.
  const std::string& display() const { return display_; }

 private:
  struct Client {
    int fd;
    int upstream_fd;  // -1 while at the gate
    std::chrono::steady_clock::time_point gate_opens;
  };
  void run();
  bool pass_gate(Client& client);
  std::string upstream_;
  std::chrono::milliseconds delay_;
  Then then_;
  int listen_fd_ = -1;
  int stop_fds_[2] = {-1, -1};
  std::string display_;
  std::vector<Client> clients_;
  std::thread thread_;
};

}  // namespace x11test

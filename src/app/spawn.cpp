// Starting programs for spawn.hpp. A kept child starts through posix_spawn,
// which glibc runs as a vfork: the editor's memory is shared with the child
// until its exec instead of being marked copy-on-write, as a fork marks it,
// which made every page the editor wrote after a `!` command (a paste over a
// full sheet writes most of its heap) take a fault of its own. The detached
// start forks a middle process. Between fork and exec that child may only
// make async-signal-safe calls (another thread may have held any lock at the
// fork), so everything it needs, the candidate paths and the argv included,
// is prepared before the fork. All signals are blocked around the fork: a
// signal reaching the child before its dispositions are reset would run the
// editor's handler there and write into the editor's signal pipe.
#include "app/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace tabrin::app::spawn {
namespace {

/// The request in the form the child uses without allocating.
struct Prepared {
  /// Paths to try, in PATH order; only a forked child searches them, a
  /// spawned one is searched for by posix_spawnp.
  std::vector<std::string> candidates;
  std::vector<std::string> args;
  std::vector<char*> argv;
  int fds[3];
};

// The places execvp would try: the name itself when it holds a "/", else
// each PATH entry (an empty one meaning the current directory).
std::vector<std::string> candidates_for(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = dirs.find(':', start);
    const std::string_view dir = dirs.substr(start, colon - start);
    out.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

Prepared prepare(const Request& request) {
  Prepared p;
  p.args = request.argv;
  for (std::string& arg : p.args) p.argv.push_back(arg.data());
  p.argv.push_back(nullptr);
  p.fds[0] = request.stdin_fd;
  p.fds[1] = request.stdout_fd;
  p.fds[2] = request.stderr_fd;
  return p;
}

void report(int error_fd, int error) {
  (void)!::write(error_fd, &error, sizeof error);
}

// Puts the child's streams in place: the given descriptor, else /dev/null.
bool set_streams(const Prepared& p) {
  int given[3];
  for (int i = 0; i < 3; ++i) {
    const int mode = (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
    given[i] = p.fds[i] >= 0 ? p.fds[i] : ::open("/dev/null", mode);
    if (given[i] < 0) return false;
  }
  // The descriptors are moved above 2 first, so no dup2 overwrites one still needed.
  for (int& fd : given) {
    if (fd > 2) continue;
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
  }
  for (int i = 0; i < 3; ++i)
    if (::dup2(given[i], i) < 0) return false;
  return true;
}

// The child's side: only async-signal-safe calls, and no return.
[[noreturn]] void exec_child(const Prepared& p, int error_fd) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setpgid(0, 0) != 0 || !set_streams(p)) {
    report(error_fd, errno);
    ::_exit(127);
  }
  int error = ENOENT;
  for (const std::string& path : p.candidates) {
    ::execve(path.c_str(), p.argv.data(), environ);
    // As execvp: a file that is there but cannot be run is remembered, and
    // the search goes on past names that are not there.
    if (errno == EACCES) {
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != ENAMETOOLONG) {
      error = errno;
      break;
    }
  }
  report(error_fd, error);
  ::_exit(127);
}

/// Blocks every signal for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

/// The error the child reported, or 0 once the pipe closed without one.
int read_report(int fd) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Forks: in the child runs `child` (which never returns), in the parent
// answers the child's pid and the read end of the report pipe.
template <class Child>
std::expected<std::pair<pid_t, int>, int> fork_reporting(Child&& child) {
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  pid_t pid = -1;
  int fork_error = 0;
  {
    const SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) {
      ::close(report_pipe[0]);
      child(report_pipe[1]);
    }
    fork_error = errno;
  }
  ::close(report_pipe[1]);
  if (pid < 0) {
    ::close(report_pipe[0]);
    return std::unexpected(fork_error);
  }
  return std::pair{pid, report_pipe[0]};
}

/// posix_spawn's attributes and file actions for a prepared request: its
/// own process group, every signal at its default and none blocked, the
/// streams in place.
struct Spawning {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  /// Copies made in the editor of given streams at 0 to 2, so that no dup2
  /// overwrites one still needed; closed once the child has started.
  std::vector<int> moved;

  Spawning() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  Spawning(const Spawning&) = delete;
  Spawning& operator=(const Spawning&) = delete;
  ~Spawning() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    for (const int fd : moved) ::close(fd);
  }

  /// 0, or the errno value that stops the start.
  int set_up(const Prepared& p) {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (const int e = ::posix_spawnattr_setflags(&attributes, flags)) return e;
    if (const int e = ::posix_spawnattr_setpgroup(&attributes, 0)) return e;
    if (const int e = ::posix_spawnattr_setsigdefault(&attributes, &all)) return e;
    if (const int e = ::posix_spawnattr_setsigmask(&attributes, &none)) return e;
    for (int i = 0; i < 3; ++i) {
      int fd = p.fds[i];
      if (fd < 0) {
        const int mode = i == 0 ? O_RDONLY : O_WRONLY;
        if (const int e = ::posix_spawn_file_actions_addopen(&actions, i, "/dev/null", mode, 0)) {
          return e;
        }
        continue;
      }
      if (fd <= 2) {
        fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return errno;
        moved.push_back(fd);
      }
      if (const int e = ::posix_spawn_file_actions_adddup2(&actions, fd, i)) return e;
    }
    return 0;
  }
};

}  // namespace

std::expected<pid_t, int> start(const Request& request) {
  const Prepared p = prepare(request);
  Spawning spawning;
  if (const int error = spawning.set_up(p); error != 0) return std::unexpected(error);
  pid_t pid = -1;
  // The search of PATH is execvp's: a name holding a "/" is run as it is.
  if (const int error = ::posix_spawnp(&pid, p.argv.front(), &spawning.actions,
                                       &spawning.attributes, p.argv.data(), environ);
      error != 0) {
    return std::unexpected(error);
  }
  return pid;
}

std::expected<void, int> start_detached(const Request& request) {
  Prepared p = prepare(request);
  p.candidates = candidates_for(request.argv.at(0));
  auto forked = fork_reporting([&p](int error_fd) {
    const pid_t program = ::fork();
    if (program == 0) exec_child(p, error_fd);
    if (program < 0) report(error_fd, errno);
    ::_exit(0);
  });
  if (!forked) return std::unexpected(forked.error());
  const auto [middle, report_fd] = *forked;
  reap(middle);
  // The pipe closes when the program has been executed: a slow program
  // costs nothing here.
  const int error = read_report(report_fd);
  ::close(report_fd);
  if (error != 0) return std::unexpected(error);
  return {};
}

}  // namespace tabrin::app::spawn

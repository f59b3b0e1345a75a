// Starting other programs: the one place the editor makes processes. Each child runs
// an argv of its own, never through a shell (the user's `!` line reaches one
// only because its argv names sh), in a process group of its own, with every
// signal back to its default action and none blocked, so the editor's
// handlers and masks never leak into it. Whether the program could be
// executed is known when a start answers: posix_spawn reports the exec's
// error, and for a detached start a close-on-exec pipe carries it back.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tabrin::app::spawn {

/// What to start. argv[0] is looked up in PATH unless it holds a "/"; each
/// standard stream is the given descriptor, or the null device for -1.
struct Request {
  std::vector<std::string> argv;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

/// Starts the program as a child that the caller must reap; its pid is also
/// its process group's id. The failure is an errno value: ENOENT when no
/// program of that name is found, else the error of the spawn or the exec.
std::expected<pid_t, int> start(const Request& request);

/// Starts the program without keeping it: a middle process starts it and
/// ends at once, so the program is adopted by init and never becomes a
/// zombie of the editor. Answers as soon as the program has been executed,
/// never waiting for it to end; failures as for start.
std::expected<void, int> start_detached(const Request& request);

}  // namespace tabrin::app::spawn

// The file actions of one posix_spawn call, destroyed with it; shared by the
// tests and benchmarks that run the real binary.
#pragma once

#include <spawn.h>

namespace tabrin::testing_support {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace tabrin::testing_support

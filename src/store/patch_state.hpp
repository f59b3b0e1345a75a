// The state of an active patch recording, held by Store. The recording
// operations themselves live with the patch module.
#pragma once

#include <string>

#include "store/sqlite.hpp"

namespace tabrin {

struct PatchState {
  /// The target file, as the user gave it.
  std::string path;
  /// The session recording on "main"; must end before the connection closes.
  sqlite::Session session;
  /// True while the session is disabled.
  bool paused = false;
};

}  // namespace tabrin

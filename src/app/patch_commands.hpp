// The `:patch` commands that act on the store's recording: start, save,
// apply, break, close, detach and invert it, each reporting on the status
// line. The store holds the only recording state; the patch view is the
// App's (App::run_patch_show).
#pragma once

#include <string_view>

#include "store/patch_state.hpp"

namespace tabrin::app {

struct App;

/// Starts recording into `file`, never the workbook or its side files.
void run_patch_new(App& app, std::string_view file);
void run_patch_save(App& app, store::PatchSaveMode save_mode);
/// Applies a patch file, omitting conflicts, and recalculates every sheet.
void run_patch_apply(App& app, std::string_view file);
/// Saves and closes the recording, then records into `file`.
void run_patch_break(App& app, std::string_view file);
void run_patch_close(App& app);
void run_patch_detach(App& app);
void run_patch_invert(App& app);

}  // namespace tabrin::app

# The layers of the program, lowest first, shared by the build
# (src/CMakeLists.txt) and by the layering check (check_layers.cmake).
#
# Each layer names
#   _SOURCES  its .cpp files, one explicit list: a new .cpp goes here
#   _HEADERS  the folders and top-level headers of src/ it owns
#   _BELOW    the layers of src/ it may use
#   _LIBS     the include prefixes of the project's libraries it may use
# A header of src/ is visible to a layer only when it belongs to that layer
# or to one it may use.
set(TABRIN_LAYERS store cli app ui main)

# The workbook database, recalculation, undo, patches, and the value types
# the store registers on the engine.
set(TABRIN_LAYER_store_SOURCES
  store/atomic_file.cpp
  store/cells.cpp
  store/changeset.cpp
  store/columns.cpp
  store/errors.cpp
  store/extensions.cpp
  store/file_life.cpp
  store/heap.cpp
  store/hyperlink.cpp
  store/kept_sheet.cpp
  store/patch.cpp
  store/patch_render.cpp
  store/recalc.cpp
  store/recorded_write.cpp
  store/recording.cpp
  store/schema.cpp
  store/sheets.cpp
  store/sqlite.cpp
  store/store.cpp
  store/structural.cpp
  store/undo.cpp
  store/unsaved.cpp
  store/workbook_file.cpp
  store/workbook_guard.cpp)
set(TABRIN_LAYER_store_HEADERS store)
set(TABRIN_LAYER_store_BELOW "")
set(TABRIN_LAYER_store_LIBS korel_core korel_datetime text)

# The command-line tools: the parser, eval and the patch tools.
set(TABRIN_LAYER_cli_SOURCES
  cli/cli.cpp
  cli/patch_cli.cpp)
set(TABRIN_LAYER_cli_HEADERS cli)
set(TABRIN_LAYER_cli_BELOW store)
set(TABRIN_LAYER_cli_LIBS korel_core korel_datetime text)

# The application core: the editor's state and commands, without a screen.
# Of the clipboard library it sees only the interface header.
set(TABRIN_LAYER_app_SOURCES
  app/cell_display.cpp
  app/clipboard_bridge.cpp
  app/clipboard_html.cpp
  app/column_commands.cpp
  app/commands.cpp
  app/cursor_view.cpp
  app/edit.cpp
  app/edit_buffer.cpp
  app/edit_session.cpp
  app/export.cpp
  app/failure_text.cpp
  app/format.cpp
  app/formats.cpp
  app/grid.cpp
  app/html_refs.cpp
  app/hyperlink.cpp
  app/loaded_cells.cpp
  app/motions.cpp
  app/operators.cpp
  app/patch.cpp
  app/pending.cpp
  app/pending_keys.cpp
  app/pointer.cpp
  app/registers.cpp
  app/search.cpp
  app/sheet_list.cpp
  app/sheets.cpp
  app/store_news.cpp
  app/shell.cpp
  app/shell_command.cpp
  app/shell_json.cpp
  app/shell_payload.cpp
  app/spawn.cpp
  app/state.cpp
  app/tutor.cpp)
set(TABRIN_LAYER_app_HEADERS app)
set(TABRIN_LAYER_app_BELOW store)
set(TABRIN_LAYER_app_LIBS korel_core korel_datetime text x11_clipboard/clipboard.hpp)

# The screen: drawing, the event loop and the key and mouse tables.
set(TABRIN_LAYER_ui_SOURCES
  ui/bars.cpp
  ui/cell_text.cpp
  ui/draw.cpp
  ui/grid_view.cpp
  ui/keys_insert.cpp
  ui/keys_normal.cpp
  ui/keys_prompt.cpp
  ui/layout.cpp
  ui/loop.cpp
  ui/mouse.cpp
  ui/popups.cpp)
set(TABRIN_LAYER_ui_HEADERS ui)
set(TABRIN_LAYER_ui_BELOW app store)
set(TABRIN_LAYER_ui_LIBS korel_core korel_datetime text x11_clipboard/clipboard.hpp tui term)

# The executable's start-up, which may use everything.
set(TABRIN_LAYER_main_SOURCES
  main/main.cpp
  main/startup.cpp)
set(TABRIN_LAYER_main_HEADERS main)
set(TABRIN_LAYER_main_BELOW ui app cli store)
set(TABRIN_LAYER_main_LIBS korel_core korel_datetime text x11_clipboard tui term)

# The include prefixes of the project's own libraries, for the check.
set(TABRIN_LIBRARY_PREFIXES korel_core korel_datetime text x11_clipboard tui term)

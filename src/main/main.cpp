// Process entry. Everything, including which of the program's parts runs,
// is decided by the command line; the editor is started through start-up.
#include "cli/cli.hpp"
#include "main/startup.hpp"
#include "store/heap.hpp"

int main(int argc, char** argv) {
  tabrin::store::heap::keep_freed_memory();
  return tabrin::cli::run(argc, argv, tabrin::main::startup::run_editor);
}

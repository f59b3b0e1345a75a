// Process entry. Everything, including which of the program's parts runs,
// is decided by the command line.
#include "cli.hpp"
#include "heap.hpp"

int main(int argc, char** argv) {
  tabrin::heap::keep_freed_memory();
  return tabrin::cli::run(argc, argv);
}

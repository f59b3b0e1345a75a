// Process entry. Everything, including which of the program's parts runs,
// is decided by the command line.
#include "cli.hpp"

int main(int argc, char** argv) {
  return tabrin::cli::run(argc, argv);
}

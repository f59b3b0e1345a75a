// Command line and start-up. The editor and the sub-commands arrive with the
// store and the front end; until then the program says so plainly.
#include "cli.hpp"

#include <cstdio>

namespace tabrin::cli {
int run(int, char**) {
  std::fputs("tabrin: the editor is not built yet\n", stderr);
  return 1;
}
}  // namespace tabrin::cli

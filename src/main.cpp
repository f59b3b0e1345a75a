// Process entry: hands over to the command line.
#include "cli.hpp"

int main(int argc, char** argv) { return tabrin::cli::run(argc, argv); }

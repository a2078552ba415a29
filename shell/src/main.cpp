// Ostrel's native entry: configures the shell and hands over to its event loop.
#include "startup.hpp"

int main() { ostrel::run_program(ostrel::program_deps()); }

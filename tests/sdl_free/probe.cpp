// The player without its window, linked against the SDL-free library alone: the command line,
// its help with the window's keys, and a headless run.
#include <cstdio>
#include <string>

#include "host/headless.h"
#include "host/options.h"
#include "host/run/exit_status.h"

int main(int argc, char** argv) {
  quimbel::Options options;
  std::string error;
  if (!quimbel::parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "probe: %s\n", error.c_str());
    return quimbel::exit_usage;
  }
  if (options.help) {
    quimbel::print_help(stdout);
    return quimbel::exit_ok;
  }
  return quimbel::run_headless(options);
}

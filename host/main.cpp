// quimbel: the demo on an emulated PC, in a window or headless.
#include <cstdio>
#include <string>

#include "host/headless.h"
#include "host/options.h"
#include "host/session.h"
#include "host/window/window.h"

#ifndef QUIMBEL_VERSION
#define QUIMBEL_VERSION "0"
#endif

int main(int argc, char** argv) {
  quimbel::Options options;
  std::string error;
  if (!quimbel::parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    quimbel::print_usage(stderr);
    return quimbel::exit_usage;
  }
  if (options.help) {
    quimbel::print_help(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quimbel %s\n", QUIMBEL_VERSION);
    return 0;
  }
  if (options.headless) return quimbel::run_headless(options);
  return quimbel::run_window(options);
}

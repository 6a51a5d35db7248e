// quimbel: the demo on an emulated PC, in a window or headless.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/data_folder.h"
#include "host/headless.h"
#include "host/options.h"
#include "host/outputs/capture_folder.h"
#include "host/run/exit_status.h"
#include "host/settings.h"
#include "host/window/error_box.h"
#include "host/window/window.h"
#include "io/error_copy.h"
#include "io/standard_streams.h"

#ifndef QUIMBEL_VERSION
#define QUIMBEL_VERSION "0"
#endif

namespace {

int play(int argc, char** argv) {
  quimbel::Options options;
  std::string error;
  // The command line alone first: --help and a bad line do not depend on the settings file.
  if (!quimbel::parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    quimbel::print_usage(stderr);
    return quimbel::exit_usage;
  }
  if (options.help) {
    quimbel::print_help(stdout);
    return quimbel::exit_ok;
  }
  if (options.version) {
    std::printf("quimbel %s\n", QUIMBEL_VERSION);
    return quimbel::exit_ok;
  }
  // Then the settings file, and the command line again over it.
  const std::string settings = quimbel::settings_path();
  options = quimbel::Options();
  std::vector<std::string> warnings;
  if (!quimbel::load_settings(settings, options, error, warnings)) {
    std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    return quimbel::exit_usage;
  }
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "quimbel: %s\n", warning.c_str());
  quimbel::parse_options(argc, argv, options, error);
  const bool settings_out = options.print_settings || !options.write_settings.empty();
  if (options.capture_dir.empty() && (!options.headless || settings_out)) {
    options.capture_dir = quimbel::default_capture_folder();
  }
  if (options.print_settings) {
    std::fputs(quimbel::settings_text(options, settings, false).c_str(), stdout);
    return quimbel::exit_ok;
  }
  if (!options.write_settings.empty()) {
    if (!quimbel::write_settings(options.write_settings, options, settings, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      return quimbel::exit_output_failed;
    }
    return quimbel::exit_ok;
  }
  // Without --dir: the working directory if it holds the curve file, else the program's own
  // data folder.
  const bool own_data = options.dir.empty() && !quimbel::holds_curve_file(".");
  if (own_data) options.dir = quimbel::default_data_folder();
  if (!quimbel::outputs_apart(options, error)) {
    std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    return quimbel::exit_usage;
  }
  // A pack in place of a folder: its files over the default ones, as the page plays it.
  quimbel::PackFolder pack;
  if (std::filesystem::is_regular_file(options.dir)) {
    std::vector<std::string> ignored;
    if (!quimbel::unpack_pack(options.dir, quimbel::default_data_folder(), pack, ignored, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      return quimbel::exit_start_failed;
    }
    for (const std::string& entry : ignored)
      std::fprintf(stderr, "quimbel: %s: ignored %s\n", options.dir.c_str(), entry.c_str());
    options.dir = pack.path;
  }
  const int status =
      options.headless ? quimbel::run_headless(options) : quimbel::run_window(options);
  if (status == quimbel::exit_start_failed && own_data) {
    std::fprintf(stderr,
                 "quimbel: the working directory holds no curve file, so the data folder %s "
                 "was used; --dir DIR names another\n",
                 options.dir.c_str());
  }
  return status;
}

bool from_desktop(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], quimbel::from_desktop_option) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  quimbel::io::hold_standard_streams();
  if (!from_desktop(argc, argv)) return play(argc, argv);
  // Started from the menu: standard error goes to a log, so a failure is shown in a box too.
  quimbel::io::ErrorCopy copy;
  const bool copying = quimbel::io::error_copy_begin(copy);
  const int status = play(argc, argv);
  const std::string said = quimbel::io::error_copy_end(copy);
  if (copying && status != quimbel::exit_ok && !said.empty()) quimbel::show_error_box(said);
  return status;
}

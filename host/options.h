// The command line: one table declares every option, and the parser, --help (and so the
// manual page), the settings file and --print-settings read it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/inspect/explain.h"
#include "host/outputs/video.h"
#include "synth/speaker.h"

namespace quimbel {

struct Shot {
  std::uint32_t frame = 0;
  std::string file;
};

enum class Present : std::uint8_t {
  newest,    // the newest finished frame at every refresh of the host display
  emulated,  // each frame when its emulated frame ends (for variable-refresh displays)
};

// automatic: nearest where the picture is a whole multiple of 320x200 in both directions,
// sharp-bilinear where it is not.
enum class Filter : std::uint8_t { automatic, nearest, sharp_bilinear };

enum class ScaleMode : std::uint8_t {
  fit,      // the largest 4:3 picture the window holds
  integer,  // whole blocks of pixels, shaped as the monitor's pixels (within 5 %)
};

// The frame trace's form: a JSON line a frame, or the whole run as Chrome trace events.
enum class TraceFormat : std::uint8_t { json_lines, perfetto };

// What the inspector shows beside the picture: its panel, or the event view of the frame.
enum class InspectorShows : std::uint8_t { panel, events };

struct Options {
  std::string dir;  // the emulated DOS current directory; empty: the working directory
  bool headless = false;
  bool frames_given = false;
  std::uint32_t frames = 0;  // Esc is pressed after this many frames have been shown
  // The outputs begin at this frame: what a run from the start writes from there on.
  std::uint32_t start_frame = 1;
  std::vector<Shot> shots;
  std::vector<Shot> inspect_shots;  // frames written with the inspector's panel beside them
  std::vector<PixelAsk> explain;    // --explain N:X,Y: where each pixel comes from, as JSON
  std::string trace;                // --trace FILE: a JSON line for every frame shown
  TraceFormat trace_format = TraceFormat::json_lines;
  InspectorShows inspector_shows = InspectorShows::panel;  // --inspect-view
  bool inspect = false;                        // the window opens with the inspector's panel
  std::string wav;                             // write what the speaker played here
  SpeakerModel speaker = SpeakerModel::clean;  // how the speaker line becomes sound
  SpeakerCone cone = SpeakerCone::none;        // what plays it
  // The window.
  std::uint32_t scale = 0;  // 0: the largest whole multiple of 320x240 that fits the desktop
  bool fullscreen = false;
  Present present = Present::newest;
  Filter filter = Filter::automatic;
  ScaleMode scale_mode = ScaleMode::fit;
  bool mute = false;
  std::uint32_t volume = 100;  // percent
  bool messages = true;        // short messages over the picture
  bool stats = false;
  bool watch = false;       // restart the demo whenever its data files change
  std::string video;        // --video FILE: the run as a film (.mkv or .mp4), through ffmpeg
  VideoSettings film;       // for --video and the window's F9
  std::string anim;         // --anim FILE: the frames shown as an animated picture
  VideoSettings anim_size;  // --anim-size, as --video-size sizes a film
  bool anim_loop = false;   // --anim-loop: one round of the curve
  std::string capture_dir;  // F12, F9, F10; empty: the desktop's pictures folder's Quimbel/
  bool print_settings = false;
  bool from_desktop = false;   // from_desktop_option
  std::string write_settings;  // --write-settings FILE
  bool help = false;
  bool version = false;
};

// Started from the desktop menu (its entry passes this): what goes wrong is shown in a message
// box too. Looked for before the command line is read, so that a bad one is shown as well.
inline constexpr const char* from_desktop_option = "--from-desktop";

struct OptionSpec {
  const char* name;      // "--frames"
  const char* argument;  // "N", or nullptr for a flag
  const char* help;
  // A flag's gets nullptr from the command line; from the settings file, yes or no.
  bool (*apply)(Options& options, const char* argument, std::string& error);
  bool repeatable = false;           // may be given more than once
  const char* short_name = nullptr;  // "-h"
  // An option that is also a setting of the settings file: its value in effect, as the file
  // writes it.
  std::string (*setting)(const Options& options) = nullptr;
  // An option of the window's alone, refused on a headless command line rather than left
  // unused.
  bool window_only = false;
};

const std::vector<OptionSpec>& option_table();

// Returns false with a one-line error for a bad command line. A word that is not an option
// is the data folder, as --dir gives it (after "--", even one that starts with "-").
bool parse_options(int argc, char** argv, Options& options, std::string& error);
// Before anything is opened: false with a one-line error when two outputs are one file
// (device and inode, links followed; standard output under any of its names), or an output
// is one of the data files the run reads. Only /dev/null, which keeps nothing, may take
// several.
bool outputs_apart(const Options& options, std::string& error);
// The usage lines name every option of the table, wrapped to 80 columns.
void print_usage(std::FILE* out);
void print_help(std::FILE* out);

}  // namespace quimbel

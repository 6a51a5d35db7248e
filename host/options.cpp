#include "host/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "demo/data_files.h"
#include "demo/path_scroller.h"
#include "host/data_folder.h"
#include "host/outputs/anim.h"
#include "host/outputs/video.h"
#include "host/player_keys.h"

namespace quimbel {
namespace {

// The path scroller walks the curve to its far end and back, one record a frame: a round
// that loops without a seam.
constexpr std::uint32_t curve_round_frames = 2 * (path_record_count - 1);
static_assert(curve_round_frames == 2844, "--anim-loop's help gives the round's frames");

bool parse_count(const char* text, std::uint32_t& value) {
  if (!text || !*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// A flag: set on the command line (no argument); yes or no in the settings file.
bool parse_switch(const char* name, const char* text, bool& value, std::string& error) {
  if (!text || std::strcmp(text, "yes") == 0) {
    value = true;
  } else if (std::strcmp(text, "no") == 0) {
    value = false;
  } else {
    error = std::string(name) + " needs yes or no, not '" + text + "'";
    return false;
  }
  return true;
}

std::string yes_no(bool value) {
  return value ? "yes" : "no";
}

// "1600x1200": even sizes (as 4:2:0 needs), from 320x200 to 7680x4320.
bool parse_film_size(const char* text, VideoSettings& film) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (!parse_count(std::string(text, static_cast<std::size_t>(x - text)).c_str(), w) ||
      !parse_count(x + 1, h) || w < 320 || h < 200 || w > 7680 || h > 4320 || w % 2 || h % 2) {
    return false;
  }
  film.width = static_cast<int>(w);
  film.height = static_cast<int>(h);
  film.size_given = true;
  return true;
}

// "60", "59.94" or "60000/1001" frames a second, from 1 to 1000.
bool parse_film_rate(const char* text, VideoSettings& film) {
  std::uint64_t num = 0;
  std::uint64_t den = 1;
  if (const char* slash = std::strchr(text, '/')) {
    std::uint32_t n = 0;
    std::uint32_t d = 0;
    if (!parse_count(std::string(text, static_cast<std::size_t>(slash - text)).c_str(), n) ||
        !parse_count(slash + 1, d) || d == 0 || d > 1'000'000) {
      return false;
    }
    num = n;
    den = d;
  } else {
    const char* dot = std::strchr(text, '.');
    const std::string whole = dot ? std::string(text, static_cast<std::size_t>(dot - text)) : text;
    std::uint32_t w = 0;
    if (!parse_count(whole.c_str(), w)) return false;
    num = w;
    if (dot) {
      const std::string fraction = dot + 1;
      if (fraction.empty() || fraction.size() > 3 ||
          fraction.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      for (char c : fraction) {
        num = num * 10 + static_cast<std::uint64_t>(c - '0');
        den *= 10;
      }
    }
  }
  if (num < den || num > 1000 * den) return false;
  std::uint64_t a = num;
  std::uint64_t b = den;
  while (b != 0) a = std::exchange(b, a % b);
  film.rate_num = static_cast<std::uint32_t>(num / a);
  film.rate_den = static_cast<std::uint32_t>(den / a);
  return true;
}

// "N:FILE", with N of 1 or more.
bool parse_shot(const char* option, const char* text, std::vector<Shot>& shots,
                std::string& error) {
  const char* colon = std::strchr(text, ':');
  Shot shot;
  if (!colon || colon[1] == '\0' ||
      !parse_count(std::string(text, static_cast<std::size_t>(colon - text)).c_str(), shot.frame) ||
      shot.frame == 0) {
    error = std::string(option) + " needs FRAME:FILE with a frame of 1 or more, not '" + text + "'";
    return false;
  }
  shot.file = colon + 1;
  shots.push_back(shot);
  return true;
}

// What an output will be written into: an existing file (links followed, so /dev/stdout is
// the file standard output is), or, for a name not taken yet, the name its links lead to in
// a folder made canonical.
struct OutputIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // when it does not exist
  bool null = false;
  bool standard_output = false;
};

OutputIdentity identity_of(const std::string& path) {
  OutputIdentity id;
  struct stat st {};
  if (path == "-") {
    id.standard_output = true;
    if (::fstat(STDOUT_FILENO, &st) != 0) return id;
  } else if (::stat(path.c_str(), &st) != 0) {
    std::filesystem::path name = path;
    for (int hop = 0; hop < 40; ++hop) {
      char link[PATH_MAX];
      const ssize_t n = ::readlink(name.c_str(), link, sizeof link);
      if (n <= 0 || n == sizeof link) break;
      const std::filesystem::path to(std::string(link, static_cast<std::size_t>(n)));
      name = to.is_absolute() ? to : name.parent_path() / to;
    }
    std::error_code ec;
    id.name = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec).string();
    return id;
  }
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.null = S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
  return id;
}

bool same_file(const OutputIdentity& a, const OutputIdentity& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.name == b.name;
}

struct NamedOutput {
  std::string option;  // "--wav -", as the command line gave it
  OutputIdentity id;
};

}  // namespace

const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = {
      {"--dir", "DIR", "folder with the data files (the emulated DOS current directory)",
       [](Options& o, const char* a, std::string&) {
         o.dir = a;
         return true;
       }},
      {"--headless", nullptr,
       "no window and no sound device; run as fast as possible (needs --frames)",
       [](Options& o, const char*, std::string&) {
         o.headless = true;
         return true;
       }},
      {"--frames", "N", "press Esc after N frames have been shown",
       [](Options& o, const char* a, std::string& error) {
         if (!parse_count(a, o.frames)) {
           error = std::string("--frames needs a whole number, not '") + a + "'";
           return false;
         }
         o.frames_given = true;
         return true;
       }},
      {"--start-frame", "N",
       "begin at frame N: the picture, the sound, shots, --wav, --trace and\n"
       "                     --video are what a run from the start has from there on",
       [](Options& o, const char* a, std::string& error) {
         if (!parse_count(a, o.start_frame) || o.start_frame == 0) {
           error = std::string("--start-frame needs a frame number from 1, not '") + a + "'";
           return false;
         }
         return true;
       }},
      {"--shot", "N:FILE", "write frame N as a 320x200 PNG (may be given more than once)",
       [](Options& o, const char* a, std::string& error) {
         return parse_shot("--shot", a, o.shots, error);
       },
       true},
      {"--inspect-shot", "N:FILE",
       "headless: write frame N with the inspector's panel beside it as a PNG\n"
       "                     (may be given more than once)",
       [](Options& o, const char* a, std::string& error) {
         return parse_shot("--inspect-shot", a, o.inspect_shots, error);
       },
       true},
      {"--explain", "N:X,Y",
       "headless: where pixel X,Y (0-319, 0-199) of frame N comes from, as a line of\n"
       "                     JSON on standard output (may be given more than once)",
       [](Options& o, const char* a, std::string& error) {
         PixelAsk ask;
         if (!parse_pixel_ask(a, ask)) {
           error = std::string(
                       "--explain needs FRAME:X,Y with a frame of 1 or more, X 0-319 "
                       "and Y 0-199, not '") +
                   a + "'";
           return false;
         }
         o.explain.push_back(ask);
         return true;
       },
       true},
      {"--trace", "FILE",
       "write a JSON line for every frame shown: its registers, VGA writes and sound\n"
       "                     ('-': standard output)",
       [](Options& o, const char* a, std::string& error) {
         if (!*a) {
           error = "--trace needs a file name";
           return false;
         }
         o.trace = a;
         return true;
       }},
      {"--trace-format", "jsonl|perfetto",
       "jsonl (default): a JSON line a frame; perfetto: the run as Chrome trace\n"
       "                     events (frames, interrupts, VGA writes, sound blocks) for Perfetto",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "jsonl") == 0) {
           o.trace_format = TraceFormat::json_lines;
         } else if (std::strcmp(a, "perfetto") == 0) {
           o.trace_format = TraceFormat::perfetto;
         } else {
           error = std::string("--trace-format needs 'jsonl' or 'perfetto', not '") + a + "'";
           return false;
         }
         return true;
       }},
      {"--inspect-view", "panel|events",
       "the inspector's panel (default), or its event view of the frame's beam\n"
       "                     (E switches; in the window and --inspect-shot)",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "panel") == 0) {
           o.inspector_shows = InspectorShows::panel;
         } else if (std::strcmp(a, "events") == 0) {
           o.inspector_shows = InspectorShows::events;
         } else {
           error = std::string("--inspect-view needs 'panel' or 'events', not '") + a + "'";
           return false;
         }
         return true;
       }},
      {"--inspect", nullptr, "open the window with the inspector's panel (I toggles it)",
       [](Options& o, const char*, std::string&) {
         o.inspect = true;
         return true;
       },
       false, nullptr, nullptr, true},
      {"--scale", "N", "window of N times 320x240 (default auto: the largest that fits)",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "auto") == 0) {
           o.scale = 0;
         } else if (!parse_count(a, o.scale) || o.scale == 0 || o.scale > 16) {
           error =
               std::string("--scale needs auto or a whole number from 1 to 16, not '") + a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return o.scale == 0 ? std::string("auto") : std::to_string(o.scale);
       },
       true},
      {"--fullscreen", nullptr, "start in full screen (Alt+Enter or F11 toggles)",
       [](Options& o, const char* a, std::string& error) {
         return parse_switch("--fullscreen", a, o.fullscreen, error);
       },
       false, nullptr, [](const Options& o) { return yes_no(o.fullscreen); }, true},
      {"--windowed", nullptr, "start in a window, whatever the settings file says",
       [](Options& o, const char*, std::string&) {
         o.fullscreen = false;
         return true;
       },
       false, nullptr, nullptr, true},
      {"--present", "WHEN",
       "newest (default): the newest frame due at each display refresh;\n"
       "                     emulated: each frame when it ends, for variable-refresh displays",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "newest") == 0) {
           o.present = Present::newest;
         } else if (std::strcmp(a, "emulated") == 0) {
           o.present = Present::emulated;
         } else {
           error = std::string("--present needs 'newest' or 'emulated', not '") + a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return std::string(o.present == Present::emulated ? "emulated" : "newest");
       },
       true},
      {"--scale-mode", "fit|integer",
       "fit (default): the largest 4:3 picture the window holds; integer:\n"
       "                     whole blocks of pixels, the largest within 5 % of the VGA's 5:6",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "fit") == 0) {
           o.scale_mode = ScaleMode::fit;
         } else if (std::strcmp(a, "integer") == 0) {
           o.scale_mode = ScaleMode::integer;
         } else {
           error = std::string("--scale-mode needs fit or integer, not '") + a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return std::string(o.scale_mode == ScaleMode::integer ? "integer" : "fit");
       },
       true},
      {"--filter", "NAME",
       "auto (default: nearest at whole multiples, sharp-bilinear between\n"
       "                     them), nearest or sharp-bilinear",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "auto") == 0) {
           o.filter = Filter::automatic;
         } else if (std::strcmp(a, "nearest") == 0) {
           o.filter = Filter::nearest;
         } else if (std::strcmp(a, "sharp-bilinear") == 0) {
           o.filter = Filter::sharp_bilinear;
         } else {
           error = std::string("--filter needs auto, nearest or sharp-bilinear, not '") + a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return std::string(o.filter == Filter::sharp_bilinear ? "sharp-bilinear"
                            : o.filter == Filter::nearest      ? "nearest"
                                                               : "auto");
       },
       true},
      {"--mute", nullptr, "no sound; the demo is paced by the clock",
       [](Options& o, const char* a, std::string& error) {
         return parse_switch("--mute", a, o.mute, error);
       },
       false, nullptr, [](const Options& o) { return yes_no(o.mute); }, true},
      {"--volume", "0..100", "sound volume in percent at the start (default 100)",
       [](Options& o, const char* a, std::string& error) {
         if (!parse_count(a, o.volume) || o.volume > 100) {
           error = std::string("--volume needs a whole number from 0 to 100, not '") + a + "'";
           return false;
         }
         return true;
       },
       false, nullptr, [](const Options& o) { return std::to_string(o.volume); }, true},
      {"--messages", "yes|no",
       "short messages over the picture: paused, muted, the volume, a\n"
       "                     recording and its time, a shot, a failed capture (default yes)",
       [](Options& o, const char* a, std::string& error) {
         return parse_switch("--messages", a, o.messages, error);
       },
       false, nullptr, [](const Options& o) { return yes_no(o.messages); }, true},
      {"--stats", nullptr,
       "at exit, print frames shown and dropped, underruns, lag, start-up times",
       [](Options& o, const char*, std::string&) {
         o.stats = true;
         return true;
       },
       false, nullptr, nullptr, true},
      {"--watch", nullptr,
       "the window restarts the demo whenever a data file in its folder changes",
       [](Options& o, const char*, std::string&) {
         o.watch = true;
         return true;
       }},
      {"--wav", "FILE", "headless: write all the speaker played as a 48 kHz 16-bit mono WAV",
       [](Options& o, const char* a, std::string& error) {
         if (!*a) {
           error = "--wav needs a file name";
           return false;
         }
         o.wav = a;
         return true;
       }},
      {"--speaker", "clean|line", "the PWM's meaning (default), or the raw speaker line",
       [](Options& o, const char* a, std::string& error) {
         const std::string model = a;
         if (model == "clean") {
           o.speaker = SpeakerModel::clean;
         } else if (model == "line") {
           o.speaker = SpeakerModel::line;
         } else {
           error = "--speaker needs clean or line, not '" + model + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return std::string(o.speaker == SpeakerModel::line ? "line" : "clean");
       }},
      {"--cone", "none|small",
       "none (default), or small: what a 2.25-inch PC speaker in its\n"
       "                     case plays, 120 Hz-4.3 kHz",
       [](Options& o, const char* a, std::string& error) {
         const std::string cone = a;
         if (cone == "none") {
           o.cone = SpeakerCone::none;
         } else if (cone == "small") {
           o.cone = SpeakerCone::small;
         } else {
           error = "--cone needs none or small, not '" + cone + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return std::string(o.cone == SpeakerCone::small ? "small" : "none");
       }},
      {"--video", "FILE",
       "the run and its sound as a film through ffmpeg, every frame at 70.086 Hz:\n"
       "                     .mkv (FFV1, FLAC) or .mp4 (H.264, AAC); headless or windowed",
       [](Options& o, const char* a, std::string& error) {
         VideoFormat format{};
         if (!video_format_for(a, format)) {
           error = std::string("--video needs a file name ending in .mkv or .mp4, not '") + a + "'";
           return false;
         }
         o.video = a;
         return true;
       }},
      {"--video-size", "WxH",
       "the film's size (default auto: 320x200): the frame in whole blocks of\n"
       "                     pixels, 5x6 for square pixels at 4:3 from 1600x1200 on",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "auto") == 0) {
           const VideoSettings defaults;
           o.film.width = defaults.width;
           o.film.height = defaults.height;
           o.film.size_given = false;
         } else if (!parse_film_size(a, o.film)) {
           error = std::string(
                       "--video-size needs auto or WIDTHxHEIGHT, even numbers from 320x200 "
                       "to 7680x4320, not '") +
                   a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         return o.film.size_given
                    ? std::to_string(o.film.width) + "x" + std::to_string(o.film.height)
                    : std::string("auto");
       }},
      {"--video-rate", "R",
       "film frames a second (60, 59.94 or 60000/1001), each the newest frame\n"
       "                     shown by then (default auto: every frame, at 70.086 Hz)",
       [](Options& o, const char* a, std::string& error) {
         if (std::strcmp(a, "auto") == 0) {
           o.film.rate_num = 0;
           o.film.rate_den = 1;
         } else if (!parse_film_rate(a, o.film)) {
           error = std::string(
                       "--video-rate needs auto or frames a second from 1 to 1000 (60, "
                       "59.94 or 60000/1001), not '") +
                   a + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         const std::uint64_t num = o.film.rate_num;
         const std::uint64_t den = o.film.rate_den;
         if (num == 0) return std::string("auto");
         // As it was most likely written: 60, 59.94, or 60000/1001 where no decimal is exact.
         if (num * 1000 % den != 0) return std::to_string(num) + "/" + std::to_string(den);
         std::string fraction = std::to_string(1000 + num * 1000 / den % 1000).substr(1);
         while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
         const std::string whole = std::to_string(num / den);
         return fraction.empty() ? whole : whole + "." + fraction;
       }},
      {"--video-codec", "NAME",
       "auto (default: ffv1 for .mkv, h264-420 for .mp4), ffv1 (lossless),\n"
       "                     h264 (4:4:4: every pixel its own colour; not every player\n"
       "                     plays it) or h264-420 (plays everywhere; without --video-size\n"
       "                     each pixel 2x2, so one-pixel dots keep their colour)",
       [](Options& o, const char* a, std::string& error) {
         const std::string name = a;
         if (name == "auto") {
           o.film.codec = VideoCodec::automatic;
         } else if (name == "ffv1") {
           o.film.codec = VideoCodec::ffv1;
         } else if (name == "h264") {
           o.film.codec = VideoCodec::h264;
         } else if (name == "h264-420") {
           o.film.codec = VideoCodec::h264_420;
         } else {
           error = "--video-codec needs auto, ffv1, h264 or h264-420, not '" + name + "'";
           return false;
         }
         return true;
       },
       false, nullptr,
       [](const Options& o) {
         switch (o.film.codec) {
           case VideoCodec::ffv1:
             return std::string("ffv1");
           case VideoCodec::h264:
             return std::string("h264");
           case VideoCodec::h264_420:
             return std::string("h264-420");
           case VideoCodec::automatic:
             break;
         }
         return std::string("auto");
       }},
      {"--anim", "FILE",
       "headless: the frames shown as a looping picture: .apng or .webp\n"
       "                     (lossless, every frame) or .gif (every second frame)",
       [](Options& o, const char* a, std::string& error) {
         AnimFormat format{};
         if (!anim_format_for(a, format)) {
           error = std::string("--anim needs a file name ending in .apng, .webp or .gif, not '") +
                   a + "'";
           return false;
         }
         o.anim = a;
         return true;
       }},
      {"--anim-size", "WxH",
       "the picture's size (default 320x200), as --video-size sizes a film;\n"
       "                     only 5x6 blocks (1600x1200) show it at 4:3",
       [](Options& o, const char* a, std::string& error) {
         if (!parse_film_size(a, o.anim_size)) {
           error = std::string(
                       "--anim-size needs WIDTHxHEIGHT, even numbers from 320x200 to "
                       "7680x4320, not '") +
                   a + "'";
           return false;
         }
         return true;
       }},
      {"--anim-loop", nullptr,
       "the picture is one round of the curve (2,844 frames), so it loops\n"
       "                     without a seam: 2,844 frames from --start-frame on",
       [](Options& o, const char*, std::string&) {
         o.anim_loop = true;
         return true;
       }},
      {"--capture-dir", "DIR",
       "where F12, F8, F9 and F10 write (default: Quimbel in the desktop's\n"
       "                     pictures folder, made when first needed)",
       [](Options& o, const char* a, std::string& error) {
         if (!*a) {
           error = "--capture-dir needs a folder";
           return false;
         }
         o.capture_dir = a;
         return true;
       },
       false, nullptr, [](const Options& o) { return o.capture_dir; }, true},
      {from_desktop_option, nullptr,
       "errors are shown in a message box too (the desktop entry passes it)",
       [](Options& o, const char*, std::string&) {
         o.from_desktop = true;
         return true;
       }},
      {"--print-settings", nullptr, "print the settings in effect, in the settings file's form",
       [](Options& o, const char*, std::string&) {
         o.print_settings = true;
         return true;
       }},
      {"--write-settings", "FILE",
       "write the settings in effect, each with what it means, as a settings\n"
       "                     file ('-': standard output)",
       [](Options& o, const char* a, std::string& error) {
         if (!*a) {
           error = "--write-settings needs a file name";
           return false;
         }
         o.write_settings = a;
         return true;
       }},
      {"--help", nullptr, "show this help and exit",
       [](Options& o, const char*, std::string&) {
         o.help = true;
         return true;
       },
       false, "-h"},
      {"--version", nullptr, "show the version and exit",
       [](Options& o, const char*, std::string&) {
         o.version = true;
         return true;
       },
       false, "-V"},
  };
  return table;
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  bool folder_given = false;   // as a word of its own
  bool options_ended = false;  // after "--"
  std::vector<const OptionSpec*> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || arg.empty() || arg[0] != '-') {
      if (folder_given) {
        error = "one data folder at most: '" + options.dir + "' and '" + arg + "'";
        return false;
      }
      folder_given = true;
      options.dir = arg;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string value;
    bool has_inline_value = false;
    for (const OptionSpec& s : option_table()) {
      const std::string name = s.name;
      if (arg == name || (s.short_name && arg == s.short_name)) {
        spec = &s;
      } else if (s.argument && arg.rfind(name + "=", 0) == 0) {
        spec = &s;
        value = arg.substr(name.size() + 1);
        has_inline_value = true;
      }
      if (spec) break;
    }
    if (!spec) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    if (spec->argument && !has_inline_value) {
      if (i + 1 >= argc) {
        error = std::string(spec->name) + " needs " + spec->argument;
        return false;
      }
      value = argv[++i];
    }
    if (!spec->apply(options, spec->argument ? value.c_str() : nullptr, error)) return false;
    given.push_back(spec);
  }
  if (options.help || options.version || options.print_settings ||
      !options.write_settings.empty()) {
    return true;
  }
  VideoFormat format{};
  VideoCodec codec{};
  std::string why;
  if (!options.video.empty() && video_format_for(options.video, format) &&
      !video_codec_for(format, options.film.codec, codec, why)) {
    error = "--video " + options.video + ": " + why;
    return false;
  }
  if (options.anim_loop) {
    if (options.anim.empty()) {
      error = "--anim-loop needs --anim FILE";
      return false;
    }
    // From --start-frame on: the round starts wherever the picture does.
    const std::uint32_t last = options.start_frame - 1 + curve_round_frames;
    if (options.frames_given && options.frames != last) {
      error = "--anim-loop is " + std::to_string(curve_round_frames) +
              " frames, one round of the curve; leave out --frames " +
              std::to_string(options.frames);
      return false;
    }
    options.frames = last;
    options.frames_given = true;
  }
  if (!options.anim.empty() && !options.headless) {
    error = "--anim needs --headless: it writes the frames of a run without a window";
    return false;
  }
  if (options.headless) {
    for (const OptionSpec* spec : given) {
      if (spec->window_only) {
        error = std::string(spec->name) + " is for the window; a headless run has none";
        return false;
      }
    }
  }
  if (options.headless && !options.frames_given) {
    error = "--headless needs --frames N: without a window nobody can press Esc";
    return false;
  }
  if (options.start_frame > 1 && options.frames_given && options.frames < options.start_frame) {
    error = "--start-frame " + std::to_string(options.start_frame) + " comes after --frames " +
            std::to_string(options.frames) + ": the run ends before it";
    return false;
  }
  for (const std::vector<Shot>* shots : {&options.shots, &options.inspect_shots}) {
    for (const Shot& shot : *shots) {
      if (shot.frame < options.start_frame) {
        error = "frame " + std::to_string(shot.frame) + " of " + shot.file +
                " comes before --start-frame " + std::to_string(options.start_frame);
        return false;
      }
    }
  }
  if (options.trace_format == TraceFormat::perfetto && options.trace.empty()) {
    error = "--trace-format perfetto needs --trace FILE";
    return false;
  }
  if (options.watch && options.headless) {
    error = "--watch needs the window: a headless run plays one set of data files";
    return false;
  }
  if (options.watch && !options.video.empty()) {
    error = "--watch cannot make a --video: a film is one run of one set of data files";
    return false;
  }
  if (options.watch && !options.trace.empty()) {
    error = "--watch cannot make a --trace: a trace is one run of one set of data files";
    return false;
  }
  if (!options.inspect_shots.empty() && !options.headless) {
    error = "--inspect-shot needs --headless: it writes frames of a run without a window";
    return false;
  }
  if (!options.explain.empty() && !options.headless) {
    error =
        "--explain needs --headless: a click on the picture with the inspector open asks "
        "the window";
    return false;
  }
  for (const PixelAsk& ask : options.explain) {
    if (ask.frame < options.start_frame) {
      error = "--explain " + std::to_string(ask.frame) + ":" + std::to_string(ask.x) + "," +
              std::to_string(ask.y) + " comes before --start-frame " +
              std::to_string(options.start_frame);
      return false;
    }
  }
  if (!options.wav.empty() && !options.headless) {
    error = "--wav needs --headless: the window plays the sound instead";
    return false;
  }
  // "-" is standard output, which can carry one file.
  int to_stdout = (options.wav == "-") + (options.video == "-") + (options.trace == "-");
  for (const Shot& shot : options.shots) to_stdout += shot.file == "-";
  for (const Shot& shot : options.inspect_shots) to_stdout += shot.file == "-";
  to_stdout += !options.explain.empty();
  if (to_stdout > 1) {
    error = "only one output can go to standard output ('-')";
    return false;
  }
  return true;
}

bool outputs_apart(const Options& options, std::string& error) {
  std::vector<NamedOutput> outputs;
  auto add = [&](const std::string& option, const std::string& path) {
    if (!path.empty()) outputs.push_back({option + path, identity_of(path)});
  };
  add("--trace ", options.trace);
  add("--wav ", options.wav);
  add("--video ", options.video);
  add("--anim ", options.anim);
  for (const Shot& shot : options.shots)
    add("--shot " + std::to_string(shot.frame) + ":", shot.file);
  for (const Shot& shot : options.inspect_shots)
    add("--inspect-shot " + std::to_string(shot.frame) + ":", shot.file);
  if (!options.explain.empty()) add("--explain on ", "-");
  const OutputIdentity standard_output = identity_of("-");
  for (NamedOutput& o : outputs) {
    if (!o.id.null && standard_output.exists && same_file(o.id, standard_output))
      o.id.standard_output = true;
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const NamedOutput& a = outputs[j];
      const NamedOutput& b = outputs[i];
      if (a.id.standard_output && b.id.standard_output) {
        error =
            a.option + " and " + b.option + " are both standard output, which can carry one output";
        return false;
      }
      if (!a.id.null && same_file(a.id, b.id)) {
        error = a.option + " and " + b.option + " are the same file; each output needs its own";
        return false;
      }
    }
  }
  // The data files are read as the run starts; an output over one would replace it.
  const std::string folder = options.dir.empty() ? "." : options.dir;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_data_file_name(it->path().filename().string())) continue;
    const OutputIdentity data = identity_of(it->path().string());
    for (const NamedOutput& o : outputs) {
      if (data.exists && !data.null && same_file(o.id, data)) {
        error = o.option + " is the data file " + it->path().string() +
                ", which the run reads; the output needs another name";
        return false;
      }
    }
  }
  return true;
}

void print_usage(std::FILE* out) {
  constexpr std::size_t line_width = 80;
  const std::string lead = "usage: quimbel";
  std::string line = lead + " [DIR]";
  for (const OptionSpec& s : option_table()) {
    std::string item =
        std::string("[") + (s.short_name ? s.short_name + std::string("|") : "") + s.name;
    if (s.argument) item += std::string(" ") + s.argument;
    item += s.repeatable ? "]..." : "]";
    if (line.size() + 1 + item.size() > line_width) {
      std::fprintf(out, "%s\n", line.c_str());
      line = std::string(lead.size(), ' ');
    }
    line += " " + item;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

void print_help(std::FILE* out) {
  print_usage(out);
  std::fprintf(out, "\nPlays the Quimbel demo on an emulated VGA-era PC.\n\noptions:\n");
  for (const OptionSpec& s : option_table()) {
    std::string left = s.short_name ? s.short_name + std::string(", ") + s.name : s.name;
    if (s.argument) left += std::string(" ") + s.argument;
    // A long option name gets its help on the line below, in the help column.
    if (left.size() > 17) {
      std::fprintf(out, "  %s\n  %-18s %s\n", left.c_str(), "", s.help);
    } else {
      std::fprintf(out, "  %-18s %s\n", left.c_str(), s.help);
    }
  }
  std::string files;
  for (const char* name : data_file_names) files += (files.empty() ? "" : ", ") + std::string(name);
  std::fprintf(
      out,
      "\nThe data files (%s)\n"
      "are looked up in DIR (quimbel DIR is quimbel --dir DIR), without regard to case.\n"
      "Without it: in the working directory if it holds the curve file, else in the\n"
      "program's data folder (share/quimbel beside its bin folder once installed).\n"
      "DIR may be a pack (quimbel-assets pack: DEMO.quimbel, a zip archive): its files\n"
      "play over the default ones.\n"
      "\nSettings: $XDG_CONFIG_HOME/quimbel/quimbel.conf (~/.config/quimbel/quimbel.conf),\n"
      "one 'name = value' a line ('#' starts a comment), the names those of the options:\n",
      files.c_str());
  std::string names;
  for (const OptionSpec& s : option_table()) {
    if (!s.setting) continue;
    names +=
        (names.empty() ? "" : ", ") + std::string(s.name + 2) + (s.argument ? "" : " (yes or no)");
  }
  std::fprintf(out, "%s.\nThe command line overrides the file.\n", names.c_str());
  print_player_keys(out);
  std::fprintf(out,
               "\nWithout a display, run headless. Without a sound device, the demo plays silent.\n"
               "\nexit status: 0 after Esc, 1 when a start-up file cannot be loaded,\n"
               "2 for a bad command line, a frame shot the run did not reach, or no display,\n"
               "3 when the emulated machine stops,\n"
               "4 when an output file cannot be written.\n");
}

}  // namespace quimbel

// The picture encoder on photographs and illustrations, against the picture itself (as
// resampled to 640x100): lightness PSNR pixel for pixel and blurred, dotted bands and the
// evenness of the detail kept across the width (tools/assets/picture_quality.h), for
// today's encoder (the fit against the picture's nearest colours) and the present one (the fit
// against the picture, without and with the tone spread); the dithers on smooth gradients; and
// the whole `picture encode` of a 12-megapixel JPEG, timed.
//
//   quimbel_picture_bench PHOTOS_DIR QUIMBEL_ASSETS
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips.h>

#include "tools/assets/picture_colour.h"
#include "tools/assets/picture_encode.h"
#include "tools/assets/picture_fit.h"
#include "tools/assets/picture_quality.h"
#include "tools/assets/picture_source.h"

namespace {

using namespace quimbel;
using namespace quimbel::assets;

// One byte limit serves both the naive fit and the encoder's fit, so their PSNR figures compare
// pictures held to the same size.
constexpr std::size_t budget = picture_read_size;

// The cores this process may run on (taskset limits them).
int cores_to_run_on() {
  // Pid 0 means the calling thread. If the mask cannot be read, the hardware thread count stands
  // in, which the standard library may give as 0 when it is unknown.
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0
             ? CPU_COUNT(&set)
             : static_cast<int>(std::thread::hardware_concurrency());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 4000x3000 JPEG made from one of the photographs (coffee.jpg where there is one): enlarged with
// Lanczos, with film grain, so that the decoder has a real photograph's work.
std::string make_large_photo(const std::string& from, const std::string& to) {
  VipsImage* in = vips_image_new_from_file(from.c_str(), nullptr);
  VipsImage* big = nullptr;
  VipsImage* grain = nullptr;
  VipsImage* grainy = nullptr;
  VipsImage* out = nullptr;
  // Each vips call returns 0 on success, and the chain stops at the first failure, leaving the
  // later images null. Separate scales for the two axes give 4000x3000 whatever the photograph's
  // shape. The one-band noise is added to every channel alike, and the cast brings the
  // floating-point sum back to 8 bits.
  bool ok =
      in && vips_resize(in, &big, 4000.0 / in->Xsize, "vscale", 3000.0 / in->Ysize, nullptr) == 0 &&
      vips_gaussnoise(&grain, big->Xsize, big->Ysize, "sigma", 6.0, "mean", 0.0, nullptr) == 0 &&
      vips_add(big, grain, &grainy, nullptr) == 0 &&
      vips_cast(grainy, &out, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
      vips_image_write_to_file(out, to.c_str(), "Q", 90, nullptr) == 0;
  for (VipsImage* image : {in, big, grain, grainy, out})
    if (image) g_object_unref(image);
  // An empty string means success; otherwise the caller gets vips's own message to print.
  return ok ? "" : vips_error_buffer();
}

// Wall-clock time of the tool's whole run, the best of `runs`, and the processor time of that
// run (all its threads).
struct Timing {
  // Negative until a run has succeeded; main turns a negative time into exit status 1.
  double wall_s = -1;
  double cpu_s = 0;
};

Timing time_command(const std::vector<std::string>& argv, int runs) {
  Timing best;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const double wall = seconds_since(start);
    if (best.wall_s < 0 || wall < best.wall_s)
      best = {wall, static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
  }
  return best;
}

struct Figures {
  double psnr_db = 0;
  double blurred_db = 0;
  int dotted = 0;
  double evenness = 1;
  double nearest_evenness = 1;  // of the nearest colours without a size limit
  double nearest_psnr_db = 0;   // and their PSNR: the most any fit in the nine colours reaches
  std::size_t bytes = 0;
};

Figures measure(const SourcePicture& picture, const ColourPicture& nearest,
                const ColourPicture& shown, const ShownColours& colours, std::size_t bytes) {
  const Lightness source = lightness_of(picture);
  const Lightness result = lightness_of(shown, colours);
  Figures f;
  f.psnr_db = lightness_psnr_db(source, result);
  f.blurred_db = lightness_psnr_db(blurred(source), blurred(result));
  f.dotted = static_cast<int>(dotted_rows(shown, nearest).size());
  f.evenness = band_detail(source, result).evenness;
  f.bytes = bytes;
  return f;
}

// Today's encoder: the fit against the picture's nearest colours in the encoder's space (L*,
// and a* and b* at a quarter), no tone spread, no charge on mixed runs, no second fit for
// evenness.
Figures todays(const SourcePicture& source, const ShownColours& colours) {
  const ColourPicture nearest = map_colours(source, colours, PictureDither::none);
  FitSettings todays_fit;
  todays_fit.mixed_run_bytes = 0;
  todays_fit.narrow_enough = 1;
  const FitResult fit = fit_picture(nearest, error_table(colours), budget, todays_fit);
  return measure(source, nearest, colours_of(fit.picture.planes), colours, fit.picture.file.size());
}

Figures present(const SourcePicture& source, const ShownColours& colours, PictureTone tone,
                PictureDither dither = PictureDither::none) {
  EncodeSettings settings;
  settings.tone = tone;
  settings.dither = dither;
  const EncodedPicture e = encode_picture(source, colours, settings, "bench");
  // Against the nearest colours of the picture as the fit saw it, undithered.
  const ColourPicture nearest =
      cheapest_colours(pixel_costs(e.picture, colours, PictureDither::none));
  Figures f = measure(e.picture, nearest, colours_of(e.coded.planes), colours, e.coded.file.size());
  f.nearest_evenness =
      band_detail(lightness_of(e.picture), lightness_of(nearest, colours)).evenness;
  f.nearest_psnr_db = lightness_psnr_db(lightness_of(e.picture), lightness_of(nearest, colours));
  return f;
}

// A smooth gradient as a source: sRGB from `top` to `bottom` down the picture, and from that
// towards `right` across it by `across` (0: rows of one colour).
SourcePicture gradient(Rgb top, Rgb bottom, Rgb right, double across) {
  std::vector<Rgb> pixels;
  for (int y = 0; y < picture_height; ++y)
    for (int x = 0; x < picture_width; ++x) {
      const double v = static_cast<double>(y) / (picture_height - 1);
      const double h = across * x / (picture_width - 1);
      Rgb c{};
      for (int k = 0; k < 3; ++k) {
        const double down = top[k] + v * (bottom[k] - top[k]);
        c[k] = static_cast<std::uint8_t>(std::lround(down + h * (right[k] - down)));
      }
      pixels.push_back(c);
    }
  SourcePicture s;
  s.source_width = picture_width;
  s.source_height = picture_height;
  s.lab = lab_of_srgb(pixels);
  for (const Rgb& c : pixels) s.srgb.insert(s.srgb.end(), c.begin(), c.end());
  return s;
}

void print_row(const char* name, const Figures& a, const Figures& b, const Figures& c) {
  std::printf(
      "%-20s | %6.2f %6.2f %3d %4.2f | %6.2f %6.2f %3d %4.2f | %5zu %3d %4.2f %4.2f | %+5.2f\n",
      name, a.psnr_db, a.blurred_db, a.dotted, a.evenness, b.psnr_db, b.blurred_db, b.dotted,
      b.evenness, c.bytes, c.dotted, c.evenness, c.nearest_evenness, b.psnr_db - a.psnr_db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quimbel_picture_bench PHOTOS_DIR QUIMBEL_ASSETS\n");
    return 2;
  }
  if (VIPS_INIT(argv[0]) != 0) return 1;
  const std::string photos = argv[1];
  const std::string tool = argv[2];
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(photos))
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());

  const ShownColours shown = shown_colours(load_with_demo({}).colours);

  std::printf(
      "picture: %zu pictures (%s), cover, no dither, at most %zu bytes; against the picture "
      "itself: lightness PSNR and blurred (dB), dotted rows, evenness across the width\n",
      files.size(), photos.c_str(), budget);
  std::printf("%-20s | %-25s | %-25s | %-19s | %s\n", "picture", "today's encoder",
              "present, --tone none", "default: tone auto", "gain");
  std::printf("%-20s | %6s %6s %3s %4s | %6s %6s %3s %4s | %5s %3s %4s %4s |\n", "", "PSNR", "blur",
              "dot", "even", "PSNR", "blur", "dot", "even", "bytes", "dot", "even", "near");
  Figures sum_old, sum_new;
  double sum_nearest_db = 0;
  int dotted_new = 0;
  int dotted_none = 0;
  int dotted_old = 0;
  int uneven = 0;
  double least_evenness = 1;
  std::size_t most_bytes = 0;
  for (const std::string& file : files) {
    const SourcePicture source = read_source_picture(file, {});
    const Figures old = todays(source, shown);
    const Figures none = present(source, shown, PictureTone::none);
    const Figures toned = present(source, shown, PictureTone::automatic);
    print_row(std::filesystem::path(file).stem().string().c_str(), old, none, toned);
    std::fflush(stdout);
    sum_old.psnr_db += old.psnr_db;
    sum_old.blurred_db += old.blurred_db;
    sum_new.psnr_db += none.psnr_db;
    sum_new.blurred_db += none.blurred_db;
    sum_nearest_db += none.nearest_psnr_db;
    dotted_new += toned.dotted;
    dotted_none += none.dotted;
    dotted_old += old.dotted;
    least_evenness = std::min(least_evenness, toned.evenness);
    uneven += toned.evenness < 0.4;
    most_bytes = std::max({most_bytes, none.bytes, toned.bytes});
  }
  const double n = static_cast<double>(files.size());
  std::printf(
      "picture: mean lightness PSNR %.2f dB today, %.2f dB now with --tone none (%+.2f dB; goal "
      "+1.0), blurred %.2f / %.2f dB\n",
      sum_old.psnr_db / n, sum_new.psnr_db / n, (sum_new.psnr_db - sum_old.psnr_db) / n,
      sum_old.blurred_db / n, sum_new.blurred_db / n);
  std::printf(
      "picture: mean lightness PSNR of the nearest colours without a size limit %.2f dB (%+.2f "
      "dB on today): the most any fit in the nine colours can reach\n",
      sum_nearest_db / n, (sum_nearest_db - sum_old.psnr_db) / n);
  std::printf(
      "picture: dotted rows %d today, %d now with --tone none, %d by default (goal 0); by "
      "default %d pictures below 0.4 evenness, the least %.2f (goal: none; \"near\": the nearest "
      "colours without a size limit); most bytes %zu (at most %zu)\n",
      dotted_old, dotted_none, dotted_new, uneven, least_evenness, most_bytes, budget);

  // The dithers on smooth gradients: each must beat none on the blurred lightness PSNR.
  struct Gradient {
    const char* name;
    SourcePicture source;
  };
  const Gradient gradients[] = {
      {"sky", gradient({40, 80, 170}, {200, 225, 245}, {0, 0, 0}, 0)},
      {"sunset", gradient({50, 20, 80}, {250, 170, 70}, {0, 0, 0}, 0)},
      {"dusk, across", gradient({20, 30, 70}, {130, 150, 200}, {240, 200, 150}, 0.8)},
      {"grey ramp, across", gradient({0, 0, 0}, {0, 0, 0}, {255, 255, 255}, 1.0)},
  };
  std::printf("picture: dither on smooth gradients, blurred lightness PSNR (dB) and bytes\n");
  std::printf("%-20s | %13s | %13s\n", "gradient", "none", "ordered");
  for (const Gradient& g : gradients) {
    const Figures none = present(g.source, shown, PictureTone::none, PictureDither::none);
    const Figures ordered = present(g.source, shown, PictureTone::none, PictureDither::ordered);
    std::printf("%-20s | %6.2f %6zu | %6.2f %6zu\n", g.name, none.blurred_db, none.bytes,
                ordered.blurred_db, ordered.bytes);
  }

  // The whole command on a 12-megapixel photograph.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quimbel-picture-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string large = (dir / "large.jpg").string();
  const std::string from =
      std::filesystem::exists(photos + "/coffee.jpg") ? photos + "/coffee.jpg" : files.front();
  const std::string failure = make_large_photo(from, large);
  if (!failure.empty()) {
    std::fprintf(stderr, "picture: cannot make the large photograph: %s\n", failure.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const Timing took =
      time_command({tool, "picture", "encode", large, (dir / "OUT.PCM").string()}, 3);
  std::printf(
      "picture: `quimbel-assets picture encode` of a 4000x3000 JPEG (%.1f MB): %.2f s, best of "
      "3 (goal: under 2 s); processor time %.2f s on %u cores\n",
      static_cast<double>(std::filesystem::file_size(large)) / 1e6, took.wall_s, took.cpu_s,
      cores_to_run_on());
  std::filesystem::remove_all(dir);
  return took.wall_s < 0 ? 1 : 0;
}

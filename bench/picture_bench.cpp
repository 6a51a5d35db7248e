// The picture encoder on photographs: the rate-distortion fit against a naive fit (nearest
// colour, then a horizontal mode filter widened until the picture codes in 3,000 bytes), both
// measured against the converted target in the encoder's colour space; the fit's steps
// measured one by one; and the whole `picture encode` of a 12-megapixel JPEG, timed.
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
#include "tools/assets/picture_fit.h"
#include "tools/assets/picture_source.h"

namespace {

using namespace quimbel;
using namespace quimbel::assets;

constexpr std::size_t budget = picture_read_size;

// The most frequent colour in a window of `width` pixels along the row (ties: the pixel's
// own colour, then the lower one), and the last three bytes of the picture made one colour so
// that the loader can end each plane.
ColourPicture mode_filtered(const ColourPicture& target, int width) {
  ColourPicture out(target.size());
  const int r = width / 2;
  for (int y = 0; y < picture_height; ++y) {
    const std::uint8_t* row = &target[static_cast<std::size_t>(y) * picture_width];
    std::array<int, shown_colour_count> count{};
    for (int x = 0; x < std::min(r, picture_width); ++x) ++count[row[x]];
    for (int x = 0; x < picture_width; ++x) {
      if (x + r < picture_width) ++count[row[x + r]];
      if (x - r - 1 >= 0) --count[row[x - r - 1]];
      int best = row[x];
      for (int c = 0; c < shown_colour_count; ++c)
        if (count[c] > count[best]) best = c;
      out[static_cast<std::size_t>(y) * picture_width + x] = static_cast<std::uint8_t>(best);
    }
  }
  constexpr int tail = 24;
  std::array<int, shown_colour_count> count{};
  for (std::size_t i = out.size() - tail; i < out.size(); ++i) ++count[out[i]];
  const auto most =
      static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
  std::fill(out.end() - tail, out.end(), most);
  return out;
}

struct Naive {
  int width = 0;
  std::size_t bytes = 0;
  ColourPicture shown;
};

Naive naive_fit(const ColourPicture& target) {
  for (int width = 1;; width += 2) {
    ColourPicture filtered = mode_filtered(target, width);
    const ExactPicture exact = code_exactly(filtered);
    if (exact_shortfall(exact, budget).empty())
      return {width, exact.picture.file.size(), std::move(filtered)};
  }
}

// The cores this process may run on (taskset limits them).
int cores_to_run_on() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0
             ? CPU_COUNT(&set)
             : static_cast<int>(std::thread::hardware_concurrency());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 4000x3000 JPEG made from one of the photographs: enlarged with Lanczos, with film grain,
// so that the decoder has a real photograph's work.
std::string make_large_photo(const std::string& from, const std::string& to) {
  VipsImage* in = vips_image_new_from_file(from.c_str(), nullptr);
  VipsImage* big = nullptr;
  VipsImage* grain = nullptr;
  VipsImage* grainy = nullptr;
  VipsImage* out = nullptr;
  bool ok =
      in && vips_resize(in, &big, 4000.0 / in->Xsize, "vscale", 3000.0 / in->Ysize, nullptr) == 0 &&
      vips_gaussnoise(&grain, big->Xsize, big->Ysize, "sigma", 6.0, "mean", 0.0, nullptr) == 0 &&
      vips_add(big, grain, &grainy, nullptr) == 0 &&
      vips_cast(grainy, &out, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
      vips_image_write_to_file(out, to.c_str(), "Q", 90, nullptr) == 0;
  for (VipsImage* image : {in, big, grain, grainy, out})
    if (image) g_object_unref(image);
  return ok ? "" : vips_error_buffer();
}

// Wall-clock time of the tool's whole run, the best of `runs`, and the processor time of that
// run (all its threads).
struct Timing {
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
  const ErrorTable errors = error_table(shown);

  std::printf(
      "picture: %zu photographs (%s), cover, no dither, at most %zu bytes; PSNR in the "
      "encoder's space against the converted target\n",
      files.size(), photos.c_str(), budget);
  std::printf("%-20s %8s | %5s %6s %7s | %6s %7s %6s %6s | %6s\n", "photo", "exact", "mode",
              "bytes", "PSNR", "bytes", "PSNR", "ΔE", "s", "gain");
  struct Step {
    const char* name;
    std::vector<FitStart> starts;
    int sweeps;
    bool continued;
    int fill_rounds;
  };
  const std::vector<FitStart> layered = {FitStart::layered};
  const std::vector<FitStart> from_target = {FitStart::target};
  const std::vector<FitStart> both = {FitStart::layered, FitStart::target};
  const Step steps[] = {{"steps 1-2 alone", layered, 0, false, 0},
                        {"steps 1-2, then a sweep (step 3)", layered, 1, false, 0},
                        {"the target, then a sweep", from_target, 1, false, 0},
                        {"the better of the two", both, 1, false, 0},
                        {"and each lambda going on from the best so far", both, 1, true, 0},
                        {"and the budget filled (step 4): the default", both, 1, true, 2}};
  std::vector<std::array<double, std::size(steps)>> step_psnr;
  double least_gain = 1e9;
  double sum_gain = 0;
  for (const std::string& file : files) {
    const SourcePicture source = read_source_picture(file, {});
    const ColourPicture target = map_colours(source, shown, PictureDither::none);
    const ExactPicture exact = code_exactly(target);
    const Naive naive = naive_fit(target);
    const auto start = std::chrono::steady_clock::now();
    const FitResult fit = fit_picture(target, errors, budget);
    const double took = seconds_since(start);
    const Agreement ours = agreement(target, colours_of(fit.picture.planes), shown);
    const Agreement base = agreement(target, naive.shown, shown);
    const double gain = ours.psnr_db - base.psnr_db;
    least_gain = std::min(least_gain, gain);
    sum_gain += gain;
    char exact_bytes[16];
    if (exact.impossible_plane >= 0)
      std::snprintf(exact_bytes, sizeof exact_bytes, "end");
    else
      std::snprintf(exact_bytes, sizeof exact_bytes, "%zu", exact.picture.file.size());
    std::printf("%-20s %8s | %5d %6zu %7.2f | %6zu %7.2f %6.2f %6.2f | %+6.2f\n",
                std::filesystem::path(file).stem().string().c_str(), exact_bytes, naive.width,
                naive.bytes, base.psnr_db, fit.picture.file.size(), ours.psnr_db, ours.mean_delta_e,
                took, gain);
    std::fflush(stdout);

    // The steps of the fit, each at its own best lambda under the budget.
    std::array<double, std::size(steps)> psnr{};
    for (std::size_t s = 0; s < std::size(steps); ++s) {
      FitSettings settings;
      settings.starts = steps[s].starts;
      settings.sweeps = steps[s].sweeps;
      settings.continue_from_best = steps[s].continued;
      settings.fill_rounds = steps[s].fill_rounds;
      const FitResult r = fit_picture(target, errors, budget, settings);
      psnr[s] = agreement(target, colours_of(r.picture.planes), shown).psnr_db;
    }
    step_psnr.push_back(psnr);
  }
  std::printf("picture: gain over the naive fit: least %+.2f dB, mean %+.2f dB (goal: +2 dB)\n",
              least_gain, sum_gain / static_cast<double>(files.size()));
  std::printf("picture: the fit's steps, mean PSNR over the photographs:\n");
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    double sum = 0;
    for (const auto& p : step_psnr) sum += p[s];
    std::printf("  %-50s %6.2f dB\n", steps[s].name, sum / static_cast<double>(step_psnr.size()));
  }

  // The whole command on a 12-megapixel photograph.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quimbel-picture-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string large = (dir / "large.jpg").string();
  const std::string failure = make_large_photo(photos + "/coffee.jpg", large);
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

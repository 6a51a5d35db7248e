// --anim: the looping picture's frames, read back by decoders of their own (the ffmpeg program
// for APNG and GIF, libwebp's demuxing decoder for WebP), equal the frames the demo shows, and
// the delays read from the file's own fields add up to the frames' time.
#include <webp/demux.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display_support.h"
#include "host/headless.h"
#include "host/outputs/anim.h"
#include "host/outputs/png.h"
#include "host/run/exit_status.h"

namespace quimbel::test {
namespace {

const std::string data_dir = QUIMBEL_BINARY_DIR "/data";

// A frame lasts 449 lines of 800 dots at 25.175 MHz.
constexpr double frame_ms = 449.0 * 800.0 * 1000.0 / 25'175'000.0;

// The frame at its start in whole milliseconds, rounded: 449 * 800 / 25,175 ms a frame.
std::int64_t frame_start_ms(std::int64_t k) {
  return (k * 449 * 800 * 2 + 25'175) / (2 * 25'175);
}

using Rgb = std::vector<std::uint8_t>;

std::vector<Rgb> shown_frames(std::uint32_t n) {
  std::vector<Rgb> frames;
  Rig rig(data_dir);
  FrameTap tap;
  tap.on_frame = [&](const Frame& f) { frames.push_back(frame_rgb(f)); };
  EXPECT_EQ(run_demo(rig, n, tap), 0);
  return frames;
}

int make_anim(const std::string& path, std::uint32_t frames, const std::string& size = "",
              std::uint32_t start_frame = 1) {
  Options o;
  o.start_frame = start_frame;
  o.dir = data_dir;
  o.headless = true;
  o.frames_given = true;
  o.frames = frames;
  o.anim = path;
  if (!size.empty()) {
    o.anim_size.size_given = true;
    o.anim_size.width = std::stoi(size.substr(0, size.find('x')));
    o.anim_size.height = std::stoi(size.substr(size.find('x') + 1));
  }
  return run_headless(o);
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool have_ffmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// Every frame the ffmpeg program decodes, as RGB, composed over the ones before.
std::vector<Rgb> ffmpeg_frames(const std::string& path, int width, int height) {
  const std::string command =
      "ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -";
  std::FILE* p = ::popen(command.c_str(), "r");
  std::vector<Rgb> frames;
  if (!p) return frames;
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  Rgb frame(size);
  while (std::fread(frame.data(), 1, size, p) == size) frames.push_back(frame);
  EXPECT_EQ(::pclose(p), 0) << command;
  return frames;
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct ApngTiming {
  std::uint32_t frames_declared = 0;
  std::vector<double> delays_ms;
};

// The acTL's frame count and every fcTL's delay_num / delay_den.
ApngTiming apng_timing(const std::vector<std::uint8_t>& b) {
  ApngTiming t;
  for (std::size_t at = 8; at + 8 <= b.size();) {
    const std::uint32_t length = be32(b, at);
    const std::string type(b.begin() + static_cast<long>(at) + 4,
                           b.begin() + static_cast<long>(at) + 8);
    const std::size_t data = at + 8;
    if (type == "acTL") t.frames_declared = be32(b, data);
    if (type == "fcTL") {
      const double num = b[data + 20] << 8 | b[data + 21];
      const double den = b[data + 22] << 8 | b[data + 23];
      t.delays_ms.push_back(1000.0 * num / (den == 0 ? 100 : den));
    }
    at = data + length + 4;
  }
  return t;
}

// Every graphic control extension's delay, in centiseconds, walking the GIF's blocks.
std::vector<int> gif_delays_cs(const std::vector<std::uint8_t>& b) {
  std::vector<int> delays;
  std::size_t at = 13;
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  const auto skip_sub_blocks = [&] {
    while (at < b.size() && b[at] != 0) at += 1 + b[at];
    ++at;
  };
  while (at < b.size()) {
    if (b[at] == 0x3B) break;
    if (b[at] == 0x21) {
      if (b[at + 1] == 0xF9) delays.push_back(b[at + 4] | b[at + 5] << 8);
      at += 2;
      skip_sub_blocks();
    } else if (b[at] == 0x2C) {
      const std::uint8_t flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      ++at;  // LZW minimum code size
      skip_sub_blocks();
    } else {
      ADD_FAILURE() << "unknown GIF block " << int{b[at]} << " at " << at;
      break;
    }
  }
  return delays;
}

// The 320x200 frame drawn in blocks of bx by by from (x0, y0) on a black picture.
Rgb blown_up(const Rgb& frame, int width, int height, int bx, int by, int x0, int y0) {
  Rgb out(static_cast<std::size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx = (x - x0) / bx;
      const int sy = (y - y0) / by;
      if (x < x0 || y < y0 || sx >= 320 || sy >= 200) continue;
      for (int c = 0; c < 3; ++c) {
        out[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            frame[(static_cast<std::size_t>(sy) * 320 + sx) * 3 + c];
      }
    }
  }
  return out;
}

constexpr std::uint32_t run_frames = 31;  // odd: the GIF holds its last frame longer

TEST(Anim, ApngHoldsEveryFrameShownWithDelaysAddingUpToTheRun) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
  // Given the frames the demo shows,
  const std::vector<Rgb> shown = shown_frames(run_frames);
  ASSERT_EQ(shown.size(), run_frames);
  // when a run of as many frames writes an APNG,
  TempDir dir;
  const std::string path = (dir.path() / "loop.apng").string();
  ASSERT_EQ(make_anim(path, run_frames), exit_ok);

  // then a decoder of its own reads every one of them back, pixel for pixel,
  const std::vector<Rgb> decoded = ffmpeg_frames(path, 320, 200);
  ASSERT_EQ(decoded.size(), run_frames);
  for (std::uint32_t i = 0; i < run_frames; ++i)
    EXPECT_TRUE(decoded[i] == shown[i]) << "frame " << i + 1;
  // and each frame's delay is one frame at 70.086 Hz, adding up to the run's time.
  const ApngTiming t = apng_timing(file_bytes(path));
  EXPECT_EQ(t.frames_declared, run_frames);
  ASSERT_EQ(t.delays_ms.size(), run_frames);
  double total = 0;
  for (double d : t.delays_ms) {
    EXPECT_NEAR(d, frame_ms, 0.05);
    total += d;
  }
  EXPECT_NEAR(total, run_frames * frame_ms, 0.05);
}

TEST(Anim, WebpHoldsEveryFrameShownAtItsMillisecond) {
  const std::vector<Rgb> shown = shown_frames(run_frames);
  TempDir dir;
  const std::string path = (dir.path() / "loop.webp").string();
  ASSERT_EQ(make_anim(path, run_frames), exit_ok);

  const std::vector<std::uint8_t> bytes = file_bytes(path);
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  ASSERT_NE(decoder, nullptr);
  WebPAnimInfo info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
  EXPECT_EQ(info.canvas_width, 320u);
  EXPECT_EQ(info.canvas_height, 200u);
  EXPECT_EQ(info.loop_count, 0u);
  // Each decoded frame ends at its timestamp; it must show every frame that starts before then
  // (the encoder may fold a frame equal to the one before into it).
  std::uint32_t next = 0;
  int end_ms = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* rgba = nullptr;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &end_ms));
    Rgb rgb;
    for (std::size_t p = 0; p < 320u * 200u; ++p) {
      rgb.insert(rgb.end(), rgba + 4 * p, rgba + 4 * p + 3);
      if (rgba[4 * p + 3] != 255) ADD_FAILURE() << "pixel " << p << " not opaque";
    }
    EXPECT_GT(end_ms, frame_start_ms(next)) << "an empty frame before frame " << next + 1;
    for (; next < run_frames && frame_start_ms(next) < end_ms; ++next) {
      EXPECT_TRUE(rgb == shown[next]) << "frame " << next + 1;
    }
    // and it ends where the next frame starts, rounded to the millisecond.
    EXPECT_EQ(end_ms, frame_start_ms(next));
  }
  WebPAnimDecoderDelete(decoder);
  EXPECT_EQ(next, run_frames);
  EXPECT_EQ(end_ms, frame_start_ms(run_frames));  // the run's time, to the millisecond
}

TEST(Anim, GifHoldsEverySecondFrameWithDelaysAddingUpToTheRun) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
  const std::vector<Rgb> shown = shown_frames(run_frames);
  TempDir dir;
  const std::string path = (dir.path() / "loop.gif").string();
  ASSERT_EQ(make_anim(path, run_frames), exit_ok);

  // Frames 1, 3, ..., 29 (the 31st would last one centisecond, which viewers stretch),
  const std::vector<Rgb> decoded = ffmpeg_frames(path, 320, 200);
  ASSERT_EQ(decoded.size(), run_frames / 2);
  for (std::size_t j = 0; j < decoded.size(); ++j) {
    EXPECT_TRUE(decoded[j] == shown[2 * j]) << "frame " << 2 * j + 1;
  }
  // each shown for two frames' time (the last for three), in centiseconds adding up to the
  // run's time.
  const std::vector<int> delays = gif_delays_cs(file_bytes(path));
  ASSERT_EQ(delays.size(), decoded.size());
  int total_cs = 0;
  for (std::size_t j = 0; j < delays.size(); ++j) {
    const double span_ms = (j + 1 < delays.size() ? 2 : 3) * frame_ms;
    EXPECT_NEAR(delays[j] * 10.0, span_ms, 10.0) << "frame " << 2 * j + 1;
    total_cs += delays[j];
  }
  EXPECT_NEAR(total_cs * 10.0, run_frames * frame_ms, 5.0);
}

TEST(Anim, TheSizeDrawsEachPixelAsAWholeBlock) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
  // Given four frames shown,
  const std::vector<Rgb> shown = shown_frames(4);
  struct Case {
    const char* name;
    const char* size;
    int width, height, block_x, block_y, x, y;
    std::vector<std::size_t> frames;  // which shown frames the picture holds
  };
  const std::vector<Case> cases = {
      // square pixels at 4:3
      {"big.apng", "1600x1200", 1600, 1200, 5, 6, 0, 0, {0, 1, 2, 3}},
      // 2x2 blocks, black bands above and below
      {"small.gif", "640x480", 640, 480, 2, 2, 0, 40, {0, 2}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / c.name).string();
    ASSERT_EQ(make_anim(path, 4, c.size), exit_ok);
    const std::vector<Rgb> decoded = ffmpeg_frames(path, c.width, c.height);
    ASSERT_EQ(decoded.size(), c.frames.size());
    for (std::size_t j = 0; j < decoded.size(); ++j) {
      EXPECT_TRUE(decoded[j] ==
                  blown_up(shown[c.frames[j]], c.width, c.height, c.block_x, c.block_y, c.x, c.y))
          << "picture frame " << j;
    }
  }
}

// Frames made by hand, one frame's time apart.
struct HandFrames {
  std::vector<std::unique_ptr<Frame>> frames;
  void add(const std::function<void(Frame&)>& draw) {
    auto f = std::make_unique<Frame>();
    if (!frames.empty()) f->pixels = frames.back()->pixels;
    f->number = static_cast<std::uint32_t>(frames.size() + 1);
    f->end_time = static_cast<EmuTime>(frames.size() + 1) * time_per_frame;
    draw(*f);
    frames.push_back(std::move(f));
  }
};

TEST(Anim, AFrameLikeTheOneBeforeAndOnePixelChangedComeBackExactly) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
  // Given sixteen colour bands, the same again, then one corner changed, then the other,
  HandFrames hand;
  hand.add([](Frame& f) {
    for (std::size_t p = 0; p < f.pixels.size(); ++p) {
      f.pixels[p] = static_cast<std::uint32_t>((p % 320) / 20 * 0x0F0A05 + 0x000102);
    }
  });
  hand.add([](Frame&) {});
  hand.add([](Frame& f) { f.pixels.back() = 0xFFFFFF; });
  hand.add([](Frame& f) { f.pixels.front() = 0xFF0000; });
  std::vector<Rgb> expected;
  for (const auto& f : hand.frames) expected.push_back(frame_rgb(*f));
  struct Case {
    const char* name;
    std::vector<std::size_t> frames;  // the frames the picture holds
  };
  const std::vector<Case> cases = {{"hand.apng", {0, 1, 2, 3}}, {"hand.gif", {0, 2}}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // when they are written as a picture,
    const std::string path = (dir.path() / c.name).string();
    AnimWriter a;
    std::string error;
    ASSERT_TRUE(anim_open(a, path, VideoSettings{}, error)) << error;
    for (const auto& f : hand.frames) anim_frame(a, *f);
    ASSERT_TRUE(anim_finish(a)) << a.error;
    // each comes back as it was.
    const std::vector<Rgb> decoded = ffmpeg_frames(path, 320, 200);
    ASSERT_EQ(decoded.size(), c.frames.size());
    for (std::size_t j = 0; j < decoded.size(); ++j) {
      EXPECT_TRUE(decoded[j] == expected[c.frames[j]]) << "picture frame " << j;
    }
  }
}

TEST(Anim, AGifFrameOfMoreThan256ColoursFailsNamingTheFrameAndLeavesNothing) {
  HandFrames hand;
  hand.add([](Frame& f) { f.pixels.fill(0x102030); });
  hand.add([](Frame&) {});
  hand.add([](Frame& f) {
    for (std::uint32_t p = 0; p < 257; ++p) f.pixels[p] = p;
  });
  hand.add([](Frame&) {});
  TempDir dir;
  const std::string path = (dir.path() / "many.gif").string();
  AnimWriter a;
  std::string error;
  ASSERT_TRUE(anim_open(a, path, VideoSettings{}, error)) << error;
  for (const auto& f : hand.frames) anim_frame(a, *f);
  EXPECT_FALSE(anim_finish(a));
  EXPECT_EQ(a.error, "cannot write " + path +
                         ": frame 3 has more than the 256 colours a GIF frame can hold");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Anim, FromAStartFrameThePictureBeginsThere) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
  const std::vector<Rgb> shown = shown_frames(24);
  TempDir dir;
  const std::string path = (dir.path() / "later.apng").string();
  ASSERT_EQ(make_anim(path, 24, "", 20), exit_ok);
  const std::vector<Rgb> decoded = ffmpeg_frames(path, 320, 200);
  ASSERT_EQ(decoded.size(), 5u);
  for (std::size_t j = 0; j < decoded.size(); ++j) {
    EXPECT_TRUE(decoded[j] == shown[19 + j]) << "frame " << 20 + j;
  }
  const ApngTiming t = apng_timing(file_bytes(path));
  double total = 0;
  for (double d : t.delays_ms) total += d;
  EXPECT_NEAR(total, 5 * frame_ms, 0.05);
}

TEST(Anim, AnOutputThatCannotBeWrittenFailsTheRunAndLeavesNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "missing" / "loop.webp").string();
  EXPECT_EQ(make_anim(path, 2), exit_output_failed);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quimbel::test

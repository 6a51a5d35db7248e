// --explain against what the frame shots, the frame trace and the data files say on their own:
// the colour against the shot, the byte and bit against the traced registers by the CRTC's
// address counting, and each plane's writer against the picture file decoded here, the font
// and text files, and the dots seen in the shot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/dots.h"
#include "demo/picture.h"
#include "demo/screen.h"
#include "demo/text_code.h"
#include "demo/text_scroller.h"
#include "demo/write_source.h"
#include "host/inspect/explain.h"
#include "host/run/exit_status.h"
#include "host/run/run.h"
#include "test_support.h"
#include "tools/assets/png_io.h"

namespace quimbel::test {
namespace {

const std::string default_data = QUIMBEL_BINARY_DIR "/data";

// Just enough JSON for the lines the program writes: objects, arrays, strings without
// escapes, integers and null.
struct Json {
  enum class Kind { null, number, string, array, object } kind = Kind::null;
  long long number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json& operator[](const std::string& name) const {
    static const Json missing;
    const auto it = fields.find(name);
    EXPECT_NE(it, fields.end()) << name;
    return it == fields.end() ? missing : it->second;
  }
  bool has(const std::string& name) const { return fields.count(name) != 0; }
};

Json parse_json(const std::string& s, std::size_t& at) {
  Json j;
  if (s[at] == '{') {
    j.kind = Json::Kind::object;
    ++at;
    while (s[at] != '}') {
      const std::size_t end = s.find('"', at + 1);
      const std::string name = s.substr(at + 1, end - at - 1);
      at = end + 2;  // past the quote and the colon
      j.fields[name] = parse_json(s, at);
      if (s[at] == ',') ++at;
    }
    ++at;
  } else if (s[at] == '[') {
    j.kind = Json::Kind::array;
    ++at;
    while (s[at] != ']') {
      j.items.push_back(parse_json(s, at));
      if (s[at] == ',') ++at;
    }
    ++at;
  } else if (s[at] == '"') {
    j.kind = Json::Kind::string;
    const std::size_t end = s.find('"', at + 1);
    j.text = s.substr(at + 1, end - at - 1);
    at = end + 1;
  } else if (s.compare(at, 4, "null") == 0) {
    at += 4;
  } else {
    j.kind = Json::Kind::number;
    char* end = nullptr;
    j.number = std::strtoll(s.c_str() + at, &end, 10);
    at = static_cast<std::size_t>(end - s.c_str());
  }
  return j;
}

Json parse_line(const std::string& line) {
  std::size_t at = 0;
  Json j = parse_json(line, at);
  EXPECT_EQ(at, line.size()) << line;
  return j;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  EXPECT_EQ(from, text.size()) << "the last line has no newline";
  return lines;
}

// The program run in `cwd`, its standard output returned.
std::string quimbel_output(const TempDir& cwd, const std::string& args, int& status) {
  const std::string out = (cwd.path() / "stdout.txt").string();
  const std::string command = "cd '" + cwd.str() + "' && '" QUIMBEL_BINARY_DIR "/bin/quimbel' " +
                              args + " >'" + out + "' 2>'" + cwd.str() + "/stderr.txt'";
  const int raw = std::system(command.c_str());
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return contents(out);
}

std::vector<std::uint8_t> data_file(const std::string& name) {
  const std::string bytes = contents(default_data + "/" + name);
  return {bytes.begin(), bytes.end()};
}

// The picture file decoded by its token rules: each plane's bytes from the video start on,
// and for each the offset of the token that wrote it and whether that was a run.
struct DecodedPicture {
  struct Byte {
    std::uint8_t value = 0;
    int token = -1;
    bool run = false;
  };
  std::array<std::vector<Byte>, 4> planes;
};

DecodedPicture decode_picture(const std::vector<std::uint8_t>& file) {
  DecodedPicture d;
  const std::size_t read = std::min<std::size_t>(file.size(), picture_read_size);
  std::size_t in = 0;
  for (auto& plane : d.planes) {
    plane.assign(0x10000, {});
    std::size_t out = 0;
    while (in + 2 <= read) {
      const int token = static_cast<int>(in);
      const std::uint8_t a = file[in];
      const std::uint8_t b = file[in + 1];
      in += 2;
      if (a != b) {
        plane[out++] = {a, token, false};
        plane[out++] = {b, token, false};
      } else {
        if (in + 1 > read) {
          in = read;
          break;
        }
        for (int n = file[in++]; n > 0; --n) plane[out++] = {a, token, true};
      }
      if (out >= picture_plane_size - 2u) break;
    }
  }
  return d;
}

struct Dot {
  int row = 0;  // memory row
  int x0 = 0;   // starting pixel
  int speed = 0;
};

Dot dot_seed(int k) {
  const DotSeed& s = built_in_dot_seeds[static_cast<std::size_t>(k)];
  return {(4 * s.y) & 0xFF, s.x >> 1, s.speed};
}

// Red, green and blue of a shot's pixel as "#RRGGBB".
std::string shot_rgb(const assets::PngImage& shot, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 3;
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", shot.pixels[i], shot.pixels[i + 1],
                shot.pixels[i + 2]);
  return text;
}

constexpr std::uint32_t frames[] = {150, 400};  // panned 7 and 5 (the trace says so below)
constexpr std::uint32_t last_frame = 400;

// A run of the default content with shots of `frames` and the trace, read back.
struct Shown {
  std::map<std::uint32_t, assets::PngImage> shots;
  std::map<std::uint32_t, Json> trace;
};

Shown shown_frames(const TempDir& dir) {
  std::string args = "--headless --dir '" + default_data + "' --frames " +
                     std::to_string(last_frame) + " --trace trace.jsonl";
  for (std::uint32_t f : frames)
    args += " --shot " + std::to_string(f) + ":" + std::to_string(f) + ".png";
  int status = -1;
  quimbel_output(dir, args, status);
  EXPECT_EQ(status, 0) << contents(dir.path() / "stderr.txt");
  Shown s;
  for (std::uint32_t f : frames)
    s.shots[f] = assets::read_png((dir.path() / (std::to_string(f) + ".png")).string());
  for (const std::string& line : lines_of(contents(dir.path() / "trace.jsonl"))) {
    Json j = parse_line(line);
    const auto frame = static_cast<std::uint32_t>(j["frame"].number);
    for (std::uint32_t f : frames) {
      if (f == frame) s.trace[f] = j;
    }
  }
  return s;
}

// Where the beam is in memory for a pixel: mode 0Dh shows each memory row of 80 bytes on two
// scan lines; after the line that matches line compare memory restarts at 0, unpanned.
struct BeamAt {
  bool upper = true;
  int address = 0;
  int bit = 0;
};

BeamAt beam_at(const Json& trace, int x, int y) {
  const int line = 2 * y;
  const int compare = static_cast<int>(trace["line_compare"].number);
  BeamAt b;
  if (line <= compare) {
    const int column = x + static_cast<int>(trace["panning"].number);
    b.address =
        (static_cast<int>(trace["start_address"].number) + line / 2 * row_bytes + column / 8) &
        0xFFFF;
    b.bit = 7 - column % 8;
  } else {
    b.upper = false;
    b.address = (line - compare - 1) / 2 * row_bytes + x / 8;
    b.bit = 7 - x % 8;
  }
  return b;
}

TEST(Explain, EveryFieldIsWhatTheShotTheTraceAndTheDataFilesSay) {
  TempDir dir;
  const Shown shown = shown_frames(dir);
  ASSERT_EQ(shown.trace.size(), std::size(frames));
  ASSERT_NE(shown.trace.at(150)["panning"].number, 0);  // the panning is seen to count

  // The dots' pixels in the shot: white in the split area, on a dot's row. Dot 5 alone is on
  // memory row 20 (speed 1), dot 7 on row 28 (speed 3).
  struct DotPixel {
    std::uint32_t frame;
    int dot;
    int x;
    int y;
  };
  std::vector<DotPixel> dot_pixels;
  for (std::uint32_t f : frames) {
    const assets::PngImage& shot = shown.shots.at(f);
    const int compare = static_cast<int>(shown.trace.at(f)["line_compare"].number);
    for (int k : {5, 7}) {
      const int y = (compare + 1) / 2 + dot_seed(k).row;
      int found = 0;
      for (int x = 0; x < 320; ++x) {
        if (shot_rgb(shot, x, y) != "#FFFFFF") continue;
        dot_pixels.push_back({f, k, x, y});
        ++found;
      }
      EXPECT_EQ(found, 1) << "dot " << k << " in frame " << f;
    }
  }
  // The two dots have moved by their speeds over the same steps since they were placed.
  ASSERT_EQ(dot_pixels.size(), 4u);
  for (int i : {0, 2}) {
    const int steps = (dot_pixels[i].x - dot_seed(5).x0 + 320) % 320;
    EXPECT_EQ(dot_pixels[i + 1].x, (dot_seed(7).x0 + 3 * steps) % 320) << dot_pixels[i].frame;
  }

  // The pixels asked about: the picture in the upper area (left and right edge, where the
  // panning shows), the text band, empty split area, and the dots.
  struct Ask {
    std::uint32_t frame;
    int x;
    int y;
  };
  std::vector<Ask> asks;
  for (std::uint32_t f : frames) {
    for (const auto& [x, y] : {std::pair{0, 0},
                               {319, 77},
                               {123, 45},
                               {200, 30},
                               {5, 150},
                               {37, 160},
                               {150, 175},
                               {299, 199},
                               {100, 80},
                               {60, 120}})
      asks.push_back({f, x, y});
  }
  for (const DotPixel& d : dot_pixels) asks.push_back({d.frame, d.x, d.y});
  std::string args =
      "--headless --dir '" + default_data + "' --frames " + std::to_string(last_frame);
  for (const Ask& a : asks)
    args += " --explain " + std::to_string(a.frame) + ":" + std::to_string(a.x) + "," +
            std::to_string(a.y);
  int status = -1;
  const std::vector<std::string> lines = lines_of(quimbel_output(dir, args, status));
  ASSERT_EQ(status, 0) << contents(dir.path() / "stderr.txt");
  ASSERT_EQ(lines.size(), asks.size());

  const DecodedPicture picture = decode_picture(data_file("QUIMBEL.PCM"));
  const std::vector<std::uint8_t> font = data_file("QUIMBEL.FNT");
  std::vector<std::uint8_t> text = data_file("QUIMBEL.COD");
  text.resize(text_buffer_size);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto w = unscramble_word(static_cast<std::uint16_t>(text[i] | text[i + 1] << 8));
    text[i] = static_cast<std::uint8_t>(w);
    text[i + 1] = static_cast<std::uint8_t>(w >> 8);
  }

  int seen_picture = 0, seen_font = 0, seen_blank = 0, seen_dot = 0, seen_null = 0;
  int seen_lower = 0, seen_upper = 0;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const Ask& a = asks[i];
    const Json e = parse_line(lines[i]);
    const Json& trace = shown.trace.at(a.frame);
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(e["frame"].number, a.frame);
    EXPECT_EQ(e["x"].number, a.x);
    EXPECT_EQ(e["y"].number, a.y);
    EXPECT_EQ(e["rgb"].text, shot_rgb(shown.shots.at(a.frame), a.x, a.y));
    for (const char* name : {"start_address", "panning", "line_compare"})
      EXPECT_EQ(e[name].number, trace[name].number) << name;
    const BeamAt beam = beam_at(trace, a.x, a.y);
    EXPECT_EQ(e["area"].text, beam.upper ? "upper" : "lower");
    (beam.upper ? seen_upper : seen_lower)++;
    EXPECT_EQ(e["scan_line"].number, 2 * a.y);
    EXPECT_EQ(e["address"].number, beam.address);
    EXPECT_EQ(e["bit"].number, beam.bit);
    const int address = beam.address;

    ASSERT_EQ(e["planes"].items.size(), 4u);
    ASSERT_EQ(e["sources"].items.size(), 4u);
    int value = 0;
    for (int p = 0; p < 4; ++p) {
      const int bit = static_cast<int>(e["planes"].items[static_cast<std::size_t>(p)].number);
      value |= bit << p;
      const Json& source = e["sources"].items[static_cast<std::size_t>(p)];
      SCOPED_TRACE("plane " + std::to_string(p));
      const int in_picture = address - picture_video_start;
      const auto& decoded = picture.planes[static_cast<std::size_t>(p)];
      if (in_picture >= 0 && decoded[static_cast<std::size_t>(in_picture)].token >= 0) {
        // A picture byte: the token the file's own decoding says wrote it, and its bit.
        const auto& byte = decoded[static_cast<std::size_t>(in_picture)];
        EXPECT_EQ(source["file"].text, "QUIMBEL.PCM");
        EXPECT_EQ(source["offset"].number, byte.token);
        EXPECT_EQ(source["token"].text, byte.run ? "run" : "literal");
        EXPECT_EQ(bit, byte.value >> beam.bit & 1);
        ++seen_picture;
      } else if (source.has("dot")) {
        // Only plane 3 holds dots, each on its own memory row; a dot's pixel is the one the
        // shot shows, and the rest of the bytes it passed it left clear.
        EXPECT_EQ(p, 3);
        const int k = static_cast<int>(source["dot"].number);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, dot_count);
        EXPECT_EQ(address / row_bytes, dot_seed(k).row);
        int lit = 0;
        for (const DotPixel& d : dot_pixels) {
          if (d.frame == a.frame && d.x == a.x && d.y == a.y) {
            EXPECT_EQ(k, d.dot);
            lit = 1;
          }
        }
        if (k == 5 || k == 7) {
          EXPECT_EQ(bit, lit);
        }
        seen_dot += bit;
      } else if (source.kind == Json::Kind::object) {
        // A text band byte: the cell of the traced position and phase that covers it.
        EXPECT_EQ(source["file"].text, "QUIMBEL.FNT");
        const int row = static_cast<int>(source["glyph_row"].number);
        const int into_band = address - band_video_offset - row * row_bytes -
                              static_cast<int>(trace["scroll_phase"].number);
        const int cell = into_band / cell_stride_bytes;
        const int column = into_band % cell_stride_bytes;
        if (into_band < 0 || column > glyph_row_bytes) {
          // Between this step's cells: the zero byte after a glyph row of an earlier step.
          EXPECT_EQ(source["offset"].kind, Json::Kind::null);
          EXPECT_EQ(bit, 0);
          ++seen_blank;
          continue;
        }
        ASSERT_LT(cell, band_cell_count);
        const int position = static_cast<int>(trace["text_position"].number) + cell;
        EXPECT_EQ(source["text_position"].number, position);
        const std::uint8_t c = text[static_cast<std::size_t>(position)];
        EXPECT_EQ(source["character"].number, c);
        if (column == glyph_row_bytes) {
          EXPECT_EQ(source["offset"].kind, Json::Kind::null);
          EXPECT_EQ(bit, 0);
          ++seen_blank;
        } else {
          const int offset = p * font_plane_size + (c - first_glyph_char) * glyph_size +
                             row * glyph_row_bytes + column;
          EXPECT_EQ(source["offset"].number, offset);
          EXPECT_EQ(bit, font[static_cast<std::size_t>(offset)] >> beam.bit & 1);
          ++seen_font;
        }
      } else {
        // Nothing wrote it since the mode set cleared it.
        EXPECT_EQ(bit, 0);
        ++seen_null;
      }
    }
    EXPECT_EQ(e["value"].number, value);
  }
  EXPECT_GT(seen_upper, 0);
  EXPECT_GT(seen_lower, 0);
  EXPECT_GT(seen_picture, 0);
  EXPECT_GT(seen_font, 0);
  EXPECT_GT(seen_blank, 0);
  EXPECT_EQ(seen_dot, 4);
  EXPECT_GT(seen_null, 0);
}

// Every frame and sample of a run, hashed; with `tags`, its display writes tagged.
struct Hashes {
  std::vector<std::uint64_t> frames;
  std::uint64_t sound = 1469598103934665603ull;
  WriteSourceKind first_picture_byte = WriteSourceKind::none;  // its plane 0 tag at frame 1
};

std::uint64_t fnv(std::uint64_t h, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

Hashes hashed_run(std::uint32_t frames_to_run, VramTags* tags) {
  Hashes h;
  RunSetup setup;
  setup.directory = default_data;
  setup.sound = true;
  setup.esc_after_frame = frames_to_run;
  setup.vram_tags = tags;
  RunHooks hooks;
  hooks.frame.add([&h, tags](const Frame& f) {
    if (tags && f.number == 1)
      h.first_picture_byte = write_source_kind(tags->planes[0][picture_video_start].source);
    h.frames.push_back(fnv(fnv(1469598103934665603ull, f.pixels.data(), sizeof f.pixels),
                           &f.end_time, sizeof f.end_time));
  });
  hooks.sound.add([&h](const std::int16_t* samples, std::size_t n) {
    h.sound = fnv(h.sound, samples, n * sizeof *samples);
  });
  auto run = std::make_unique<Run>();
  run_start(*run, setup, hooks);
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  return h;
}

TEST(Explain, TaggingTheWritesChangesNeitherTheFramesNorTheSound) {
  auto tags = std::make_unique<VramTags>();
  const Hashes plain = hashed_run(300, nullptr);
  const Hashes tagged = hashed_run(300, tags.get());
  EXPECT_EQ(plain.frames.size(), 300u);
  EXPECT_EQ(plain.frames, tagged.frames);
  EXPECT_EQ(plain.sound, tagged.sound);
  // and the tags were kept: the picture's first byte is the picture file's; the mode set at
  // the end cleared them all.
  EXPECT_EQ(tagged.first_picture_byte, WriteSourceKind::picture);
  for (const auto& plane : tags->planes) {
    EXPECT_TRUE(
        std::all_of(plane.begin(), plane.end(), [](const VramTag& t) { return t.source == 0; }));
  }
}

TEST(Explain, TheSentenceAndTheJsonSayTheSameOfOnePixel) {
  PixelExplanation e;
  e.pixel = {12, 40, 20};
  e.scan_line = 40;
  e.address = 0x1A2F;
  e.bit = 5;
  e.planes = {1, 1, 1, 0};
  e.value = 7;
  e.rgb = 0x12AB3C;
  e.start_address = 0x374B;
  e.panning = 6;
  e.line_compare = 155;
  PixelSource run;
  run.kind = WriteSourceKind::picture;
  run.offset = 812;
  run.run = true;
  PixelSource glyph;
  glyph.kind = WriteSourceKind::font;
  glyph.offset = 12724;
  glyph.text_position = 3;
  glyph.character = 'A';
  glyph.glyph_row = 2;
  e.sources = {run, run, glyph, PixelSource{}};
  EXPECT_EQ(explanation_json(e),
            "{\"frame\":12,\"x\":40,\"y\":20,\"area\":\"upper\",\"scan_line\":40,"
            "\"address\":6703,\"bit\":5,\"planes\":[1,1,1,0],\"value\":7,\"rgb\":\"#12AB3C\","
            "\"start_address\":14155,\"panning\":6,\"line_compare\":155,\"sources\":["
            "{\"file\":\"QUIMBEL.PCM\",\"offset\":812,\"token\":\"run\"},"
            "{\"file\":\"QUIMBEL.PCM\",\"offset\":812,\"token\":\"run\"},"
            "{\"file\":\"QUIMBEL.FNT\",\"offset\":12724,\"text_position\":3,\"character\":65,"
            "\"glyph_row\":2},null]}");
  const std::string sentence = explanation_sentence(e);
  for (const char* part :
       {"bit 5 of byte 1A2Fh", "pixel value 7", "#12AB3C",
        "planes 0 and 1 it was written by the picture file's run at offset 812",
        "plane 2 it was written by the text scroller's cell for 'A' (text position 3), glyph row "
        "2, from font byte 12724",
        "plane 3 it was written by nothing since the mode set cleared it",
        "start address was 374Bh and the panning 6"}) {
    EXPECT_NE(sentence.find(part), std::string::npos) << part << "\n" << sentence;
  }
  e.upper = false;
  e.sources[2].offset.reset();
  EXPECT_NE(explanation_json(e).find("\"area\":\"lower\""), std::string::npos);
  EXPECT_NE(explanation_json(e).find("\"offset\":null,\"text_position\":3"), std::string::npos);
  EXPECT_NE(explanation_sentence(e).find("the zero byte after the row"), std::string::npos);
  EXPECT_NE(explanation_sentence(e).find("below the split"), std::string::npos);
}

TEST(Explain, AnInspectShotOfTheFrameShowsItsFirstExplanationOverThePanel) {
  TempDir dir;
  int status = -1;
  const std::string base = "--headless --dir '" + default_data + "' --frames 40 ";
  quimbel_output(dir, base + "--inspect-shot 40:plain.png", status);
  ASSERT_EQ(status, 0);
  const std::string lines =
      quimbel_output(dir, base + "--inspect-shot 40:explained.png --explain 40:100,40", status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines_of(lines).size(), 1u);
  const assets::PngImage plain = assets::read_png((dir.path() / "plain.png").string());
  const assets::PngImage explained = assets::read_png((dir.path() / "explained.png").string());
  ASSERT_EQ(plain.width, explained.width);
  ASSERT_EQ(plain.height, explained.height);
  // The picture is the same; the panel (the right half) differs at its top, in the box.
  auto differs = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * plain.width + x) * 3;
        for (std::size_t c = 0; c < 3; ++c) {
          if (plain.pixels[i + c] != explained.pixels[i + c]) return true;
        }
      }
    }
    return false;
  };
  const int half = plain.width / 2;
  EXPECT_FALSE(differs(0, half, 0, plain.height));
  EXPECT_TRUE(differs(half, plain.width, 0, plain.height / 4));
  EXPECT_FALSE(differs(half, plain.width, plain.height / 2, plain.height));
}

TEST(Explain, AFrameNotReachedOrABadPixelIsOneLineAndStatus2) {
  TempDir dir;
  int status = -1;
  const std::string base = "--headless --dir '" + default_data + "' --frames 3";
  const std::vector<std::string> reached =
      lines_of(quimbel_output(dir, base + " --explain 2:0,0 --explain 9:1,1", status));
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(parse_line(reached[0])["frame"].number, 2);
  EXPECT_EQ(status, 2);
  EXPECT_NE(
      contents(dir.path() / "stderr.txt").find("--explain 9:1,1: the run ended before frame 9"),
      std::string::npos);
  for (const char* bad :
       {"0:1,1", "2:320,0", "2:0,200", "2:-1,5", "2:1", "2:1,2x", "x:1,2", "2:+1,2", "2: 1,2",
        "2:1,,2", "2,1:2", ":1,2", "2:1,", "99999999999:1,2"}) {
    quimbel_output(dir, base + " --explain '" + bad + "'", status);
    EXPECT_EQ(status, 2) << bad;
    const std::string err = contents(dir.path() / "stderr.txt");
    EXPECT_EQ(err.rfind("quimbel: --explain needs FRAME:X,Y", 0), 0u) << err;
  }
  quimbel_output(dir, base + " --explain 2:0,0 --trace -", status);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace quimbel::test

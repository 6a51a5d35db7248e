// Whole frames of the demo below the split line: the text band and the dots, as the
// emulated monitor shows them.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/text_code.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

constexpr int split_first_pixel_row = 78;  // memory row 0 of the split area
constexpr int split_rows = screen_height - split_first_pixel_row;

// A font whose every glyph byte is one solid colour, different from byte to byte and from
// glyph to glyph, so a frame shows which byte of which glyph lands where.
std::uint8_t glyph_byte_colour(int glyph, int byte) {
  return static_cast<std::uint8_t>((glyph + byte) % 7 + 1);
}

std::vector<std::uint8_t> solid_font() {
  std::vector<std::uint8_t> font(font_file_size);
  for (int p = 0; p < font_plane_count; ++p)
    for (int g = 0; g < glyph_count; ++g)
      for (int r = 0; r < glyph_rows; ++r)
        for (int i = 0; i < glyph_row_bytes; ++i)
          font[p * font_plane_size + g * glyph_size + r * 4 + i] =
              glyph_byte_colour(g, i) >> p & 1 ? 0xFF : 0x00;
  return font;
}

std::vector<std::uint8_t> scrambled(const std::string& text, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::copy(text.begin(), text.end(), bytes.begin());
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto w = scramble_word(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    bytes[i] = static_cast<std::uint8_t>(w);
    bytes[i + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  return bytes;
}

// Catches the listed frames, with the DAC's colours as they were (shutdown sets text
// mode, and its colours, again), and presses Esc after the last.
struct Catcher {
  Machine* machine = nullptr;
  std::vector<std::uint32_t> wanted;
  std::vector<std::unique_ptr<Frame>> caught;
  std::array<std::uint32_t, 256> colours{};

  static void on_frame(void* context, const Frame& frame) {
    auto& c = *static_cast<Catcher*>(context);
    for (std::uint32_t n : c.wanted) {
      if (frame.number == n) c.caught.push_back(std::make_unique<Frame>(frame));
      if (frame.number == n) c.colours = c.machine->vga.dac_rgb;
    }
    if (frame.number == c.wanted.back()) keyboard_send(*c.machine, c.machine->now, esc_make_code);
  }
};

int run_catching(Rig& rig, Catcher& catcher) {
  catcher.machine = &rig.m();
  rig.m().host.frame = Catcher::on_frame;
  rig.m().host.frame_context = &catcher;
  return rig.run();
}

// The split area after `step` steps of a text long enough not to start over yet: pixel
// values 0-7 from the band, 15 where a dot is.
using SplitArea = std::array<std::array<std::uint8_t, screen_width>, split_rows>;

SplitArea expected_split_area(const std::string& text, int step) {
  SplitArea area{};
  // The phase runs 6, 5, ..., 1, 7, 6, ...; the text moves on when it comes back to 7.
  const int phase = 7 - step % 7;
  const int text_pos = step / 7;
  for (int k = 0; k < band_cell_count; ++k) {
    const int glyph = text[text_pos + k] - first_glyph_char;
    for (int r = 0; r < glyph_rows; ++r) {
      for (int i = 0; i < glyph_row_bytes; ++i) {
        const int offset = band_video_offset + phase + cell_stride_bytes * k + 80 * r + i;
        const int row = offset / 80;
        const int byte = offset % 80;
        if (byte >= 40 || row >= split_rows) continue;
        for (int x = 0; x < 8; ++x) area[row][byte * 8 + x] = glyph_byte_colour(glyph, i);
      }
    }
  }
  struct Dot {
    int pixel, row, speed;
  };
  const Dot dots[dot_count] = {{0, 4, 1},    {35, 40, 1},  {16, 60, 1},  {150, 80, 1}, {30, 108, 1},
                               {319, 20, 1}, {137, 24, 2}, {18, 28, 3},  {89, 32, 4},  {21, 36, 5},
                               {299, 40, 1}, {162, 44, 2}, {43, 48, 3},  {226, 52, 2}, {61, 56, 2},
                               {160, 60, 1}, {6, 64, 2},   {173, 68, 3}, {217, 72, 1}, {73, 76, 3},
                               {192, 80, 1}, {18, 84, 2},  {291, 88, 3}, {13, 92, 4},  {186, 96, 5},
                               {65, 100, 1}, {37, 104, 2}, {219, 108, 3}};
  for (const Dot& d : dots) area[d.row][(d.pixel + d.speed * step) % screen_width] = 15;
  return area;
}

// Compares the frame's split area with the expected pixel values, through the colours that
// the demo's palette gives them; reports the first few differences.
void expect_split_area(const Catcher& catcher, const Frame& frame, const SplitArea& expected) {
  // Values 0-7 and the dots' colour must look different, or the comparison proves little.
  const int registers[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x17};
  for (int a : registers) {
    for (int b : registers) {
      if (a != b) {
        ASSERT_NE(catcher.colours[a], catcher.colours[b]);
      }
    }
  }
  int differences = 0;
  for (int row = 0; row < split_rows; ++row) {
    for (int x = 0; x < screen_width; ++x) {
      const std::uint8_t value = expected[row][x];
      const std::uint32_t colour = catcher.colours[value == 15 ? 0x17 : value];
      const std::uint32_t shown = frame.pixels[(split_first_pixel_row + row) * screen_width + x];
      if (shown != colour && ++differences <= 5) {
        ADD_FAILURE() << "frame " << frame.number << ", memory row " << row << ", pixel " << x
                      << ": expected value " << int{value} << " (" << std::hex << colour
                      << "), shown " << shown;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "frame " << frame.number;
}

TEST(SplitAreaFrame, ShowsTheBandAndTheDotsOverIt) {
  TempDir dir;
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  dir.write("QUIMBEL.CRV", std::vector<std::uint8_t>{});
  dir.write("QUIMBEL.FNT", solid_font());
  dir.write("QUIMBEL.COD", scrambled(text, text_buffer_size));
  Rig rig(dir.str());
  // Phase 6 with the first seven letters; phase 3, with cell 0 cut at the left edge; and
  // phase 6 again, one letter on.
  Catcher catcher;
  catcher.wanted = {1, 4, 8};
  ASSERT_EQ(run_catching(rig, catcher), 0);
  ASSERT_EQ(catcher.caught.size(), 3u);
  for (const auto& frame : catcher.caught)
    expect_split_area(catcher, *frame, expected_split_area(text, static_cast<int>(frame->number)));
}

TEST(SplitAreaFrame, EmptyTextLeavesTheBandBlankAndTheDemoRunning) {
  TempDir dir;
  dir.write("QUIMBEL.CRV", std::vector<std::uint8_t>{});
  dir.write("QUIMBEL.FNT", solid_font());
  dir.write("QUIMBEL.COD", scrambled(std::string(2, '\0'), 2));
  Rig rig(dir.str());
  Catcher catcher;
  catcher.wanted = {10};
  ASSERT_EQ(run_catching(rig, catcher), 0);
  ASSERT_EQ(catcher.caught.size(), 1u);

  // The short file's one word is plain text now; the placeholder after it was unscrambled
  // along with it.
  const TextScroller& t = rig.demo->text;
  EXPECT_EQ(t.text_buffer[0], 0);
  EXPECT_EQ(t.text_buffer[1], 0);
  const std::array<std::uint8_t, text_buffer_size> placeholder = initial_text_buffer();
  EXPECT_EQ(t.text_buffer[2] | t.text_buffer[3] << 8,
            unscramble_word(static_cast<std::uint16_t>(placeholder[2] | placeholder[3] << 8)));
  EXPECT_EQ(t.text_buffer[100] | t.text_buffer[101] << 8, unscramble_word(0));

  // Every cell shows the space's glyph (in this font not blank, so it can be seen).
  const SplitArea expected = expected_split_area(std::string(20, ' '), 10);
  expect_split_area(catcher, *catcher.caught[0], expected);
}

}  // namespace
}  // namespace quimbel::test

#include "demo/text_scroller.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demo/screen.h"
#include "demo/text_code.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

std::uint8_t plane_byte(const Machine& m, int offset, int plane) {
  return m.vga.planes[static_cast<std::size_t>(plane)][static_cast<std::uint16_t>(offset)];
}

// The demo's screen (mode 0Dh, 80-byte rows, sequencer index at 02h) on a powered-on
// machine, and a font of random bytes, so that every glyph can be told from every other.
struct Band {
  // The order of these members matters: the rig is built from the directory's path, and t refers
  // into the rig's demo.
  TempDir dir;
  Rig rig{dir.str()};
  TextScroller& t = rig.demo->text;

  Band() {
    screen_setup(rig.m());
    split_setup(rig.m());
    // The fixed seed gives the same font on every run. Glyph 0 is random too, so a space is a
    // recognisable pattern here, not blank bytes.
    std::mt19937 random(4);
    for (auto& b : t.font_planes) b = static_cast<std::uint8_t>(random());
  }

  // Zeroes the buffer first, so a shorter text ends at a zero byte. The text must not be longer
  // than the buffer.
  void set_text(const std::string& text) {
    t.text_buffer.fill(0);
    std::memcpy(t.text_buffer.data(), text.data(), text.size());
  }

  void step(int count = 1) {
    for (int i = 0; i < count; ++i) scroller_step(rig.m(), t);
  }

  // The glyph in cell k at the current phase, judged from all three planes of all 53 rows
  // and the zero byte after each row; -1 when the cell matches no glyph.
  int glyph_in_cell(int k) const {
    const int cell = band_video_offset + t.scroll_phase + cell_stride_bytes * k;
    for (int g = 0; g < glyph_count; ++g) {
      bool same = true;
      for (int p = 0; p < font_plane_count && same; ++p) {
        for (int r = 0; r < glyph_rows && same; ++r) {
          const int row = cell + 80 * r;
          for (int i = 0; i < glyph_row_bytes; ++i) {
            same = same && plane_byte(*rig.machine, row + i, p) ==
                               t.font_planes[p * font_plane_size + g * glyph_size + r * 4 + i];
          }
          // When the phase drops by one, this byte held the glyph's last column before. From phase
          // 6 to 5 the glyph moves from bytes 6-9 to 5-8, so byte 9 must be cleared.
          same = same && plane_byte(*rig.machine, row + 4, p) == 0;
        }
      }
      if (same) return g;
    }
    return -1;
  }

  // The seven cells as the characters whose glyphs they show ('?' for none).
  std::string shown() const {
    std::string s;
    for (int k = 0; k < band_cell_count; ++k) {
      const int g = glyph_in_cell(k);
      s += g < 0 ? '?' : static_cast<char>(first_glyph_char + g);
    }
    return s;
  }
};

// Each character takes seven steps: the phase counts 6 down to 1, then returns to 7 as text_pos
// advances.
TEST(TextScroller, FirstStepDrawsAtPhaseSixAndTheTextMovesOnAtTheSeventh) {
  Band band;
  band.set_text("ABCDEFGHIJ");
  for (int step = 1; step <= 14; ++step) {
    band.step();
    EXPECT_EQ(band.t.cell_offset, 0) << "step " << step;
    if (step == 1) {
      EXPECT_EQ(band.t.scroll_phase, 6);
      EXPECT_EQ(band.t.text_pos, 0);
      EXPECT_EQ(band.shown(), "ABCDEFG");
    }
    if (step == 7) {
      EXPECT_EQ(band.t.scroll_phase, 7);
      EXPECT_EQ(band.t.text_pos, 1);
      EXPECT_EQ(band.shown(), "BCDEFGH");
    }
  }
}

// With 26 letters the text moves on 20 times, 20 * 7 = 140 steps, until only U to Z are left and
// the seventh cell wraps to A. The next step draws from A again.
TEST(TextScroller, AlphabetStartsOverEvery140Steps) {
  Band band;
  band.set_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  for (int step = 1; step <= 281; ++step) {
    band.step();
    ASSERT_EQ(band.t.cell_offset, 0);
    if (step % 140 == 0) {
      EXPECT_EQ(band.shown(), "UVWXYZA") << "step " << step;
    }
    if (step % 140 == 1) {
      EXPECT_EQ(band.shown(), "ABCDEFG") << "step " << step;
      EXPECT_EQ(band.t.text_pos, 0);
    }
  }
}

TEST(TextScroller, OneCharacterFillsAllSevenCells) {
  Band band;
  band.set_text("Q");
  for (int step = 1; step <= 15; ++step) {
    band.step();
    EXPECT_EQ(band.shown(), "QQQQQQQ") << "step " << step;
    EXPECT_EQ(band.t.text_pos, 0);
  }
}

TEST(TextScroller, TextWithoutZeroByteEndsAtTheEndOfTheBuffer) {
  Band band;
  std::string text(text_buffer_size, ' ');
  for (int i = 0; i < text_buffer_size; ++i) text[i] = static_cast<char>('A' + i % 26);
  band.set_text(text);
  // Just before text_pos reaches 3994, the last place it can take.
  band.t.text_pos = 3993;
  // Phase 1 is the last before the text moves on, so one step reaches 3994.
  band.t.scroll_phase = 1;

  band.step();
  EXPECT_EQ(band.shown(), text.substr(3994, 6) + "A");
  EXPECT_EQ(band.t.text_pos, 0);
  band.step();
  EXPECT_EQ(band.shown(), "ABCDEFG");
}

TEST(TextScroller, CharactersMapToTheirGlyphsAndOthersShowTheSpace) {
  struct Case {
    std::uint8_t c;
    int glyph;
  };
  // 32 and 91 are the ends of the glyph range, 31 and 92 their outer neighbours. 128 and 255 would
  // be negative as signed chars.
  for (const Case& k : {Case{32, 0}, Case{91, 59}, Case{65, 33}, Case{33, 1}, Case{31, 0},
                        Case{92, 0}, Case{128, 0}, Case{255, 0}}) {
    Band band;
    band.set_text(std::string(1, static_cast<char>(k.c)));
    band.step();
    for (int cell = 0; cell < band_cell_count; ++cell)
      EXPECT_EQ(band.glyph_in_cell(cell), k.glyph) << "character " << int{k.c};
  }
}

TEST(TextScroller, EmptyTextShowsABlankBandAndTheStepsGoOn) {
  Band band;
  // The characters after the leading zero byte must never appear.
  band.set_text(std::string(1, '\0') + "NOT TEXT");
  for (int step = 1; step <= 20; ++step) {
    band.step();
    EXPECT_EQ(band.shown(), "       ") << "step " << step;
    EXPECT_EQ(band.t.text_pos, 0);
    EXPECT_EQ(band.t.cell_offset, 0);
  }
}

TEST(TextScroller, StepWritesPlanesZeroToTwoOnlyAndTheMaskThroughTheDataPortAlone) {
  Band band;
  band.set_text("HELLO, WORLD");
  Machine& m = band.rig.m();
  std::mt19937 random(9);
  // Random bits in plane 3 make a stray write there show up, even one of zeros.
  for (int offset = 0; offset < 65536; ++offset) m.vga.planes[3][offset] |= random() & 0xFFu;
  std::vector<std::uint8_t> plane3(65536);
  for (int offset = 0; offset < 65536; ++offset) plane3[offset] = plane_byte(m, offset, 3);

  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  std::vector<Write> writes;
  // The hook is a plain function pointer and can't capture, so the list reaches it through the
  // context.
  m.host.port_write_context = &writes;
  m.host.port_write = [](void* context, EmuTime, std::uint16_t port, std::uint8_t value) {
    static_cast<std::vector<Write>*>(context)->push_back({port, value});
  };
  band.step(3);

  for (int offset = 0; offset < 65536; ++offset)
    ASSERT_EQ(plane_byte(m, offset, 3), plane3[offset]) << "offset " << offset;
  // Three steps of seven cells and three planes make 63 writes, with masks 1, 2, 4 repeating
  // within each cell.
  ASSERT_EQ(writes.size(), 3u * band_cell_count * font_plane_count);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].port, 0x3C5);
    EXPECT_EQ(writes[i].value, 1 << (i % 3));
  }
  EXPECT_EQ(m.vga.seq.reg[2], 4);
  EXPECT_EQ(band.shown(), "HELLO, ");
}

// Files worked out by hand: each word, low byte first, XORed with 9E37h and rotated right
// by 3 bits. 9E37h itself is a zero word, and the buffer's zero bytes past what a short file
// covers turn into C6h F3h (0000h XORed is 9E37h, rotated F3C6h); the placeholder's word
// " I" (4920h) turns into E2h FAh.
TEST(TextScroller, UnscrambleTextTurnsKnownFilesBackOverThePlaceholder) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> plain;  // the buffer's first six bytes after unscrambling
  } cases[] = {
      {"ABC and its zero", {0x3D, 0x8C, 0x2F, 0x9C}, {'A', 'B', 'C', 0, 0xE2, 0xFA}},
      {"AB, then a word of zeros", {0x3D, 0x8C, 0x37, 0x9E}, {'A', 'B', 0, 0, 0xE2, 0xFA}},
      {"words that are no text",
       {0xFF, 0xFF, 0x01, 0x80, 0x34, 0x12},   // FFFFh, 8001h, 1234h
       {0x39, 0x0C, 0xC6, 0xC3, 0x80, 0x71}},  // 0C39h, C3C6h, 7180h
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextScroller t;
    std::copy(c.file.begin(), c.file.end(), t.text_buffer.begin());
    unscramble_text(t);
    EXPECT_EQ(std::vector<std::uint8_t>(t.text_buffer.begin(), t.text_buffer.begin() + 6), c.plain);
    EXPECT_EQ(t.text_buffer[32], 0xC6);
    EXPECT_EQ(t.text_buffer[33], 0xF3);
    EXPECT_EQ(t.text_buffer[text_buffer_size - 2], 0xC6);
    EXPECT_EQ(t.text_buffer[text_buffer_size - 1], 0xF3);
  }
}

TEST(TextScroller, UnscrambleTextUndoesTheScramblingOfEveryWord) {
  // The counter is wider than 16 bits so that the loop can end after 65535.
  for (std::uint32_t w = 0; w < 65536; ++w) {
    ASSERT_EQ(unscramble_word(scramble_word(static_cast<std::uint16_t>(w))), w);
  }
  TextScroller t;
  const std::string plain = "SCRAMBLED, THEN UNSCRAMBLED.";
  std::vector<std::uint8_t> bytes(text_buffer_size);
  std::memcpy(bytes.data(), plain.data(), plain.size());
  // Words are low byte first: "SC" (53h, 43h) is scrambled as 4353h. The zero tail is scrambled
  // too, so the whole buffer has to come back.
  for (int i = 0; i < text_buffer_size; i += 2) {
    const auto w = scramble_word(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    t.text_buffer[i] = static_cast<std::uint8_t>(w);
    t.text_buffer[i + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  unscramble_text(t);
  EXPECT_EQ(std::vector<std::uint8_t>(t.text_buffer.begin(), t.text_buffer.end()), bytes);
}

}  // namespace
}  // namespace quimbel::test

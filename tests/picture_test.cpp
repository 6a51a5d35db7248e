// The picture loader on the emulated machine: run-length tokens decoded plane by plane into
// display memory through the map mask, the end of each plane, and files that are missing,
// short, long or read-only.
#include <sys/stat.h>

#include <vector>

#include "demo/picture.h"
#include "display_support.h"

namespace quimbel::test {
namespace {

std::uint8_t plane_byte(const Vga& vga, unsigned plane, unsigned offset) {
  return vga.planes[plane][offset];
}

struct PortWrite {
  std::uint16_t port;
  std::uint8_t value;
  friend bool operator==(const PortWrite&, const PortWrite&) = default;
};

void trace_port(void* context, EmuTime, std::uint16_t port, std::uint8_t value) {
  static_cast<std::vector<PortWrite>*>(context)->push_back({port, value});
}

// Sets mode 0Dh and loads the picture file of `dir` with the demo's arguments.
void load_demo_picture(Rig& rig) {
  run_as_program(rig.m(), [&](Machine& m) {
    bios_set_mode(m, 0x0D);
    load_picture(m, rig.demo->picture, picture_plane_count, picture_plane_size, picture_read_size,
                 picture_file_name, picture_video_start);
  });
}

TEST(Picture, SmallExampleDecodesTwoPlanesAndStepsTheMapMaskThroughThem) {
  // Given the ten bytes of a two-plane picture and display memory marked around it,
  TempDir dir;
  dir.write("SMALL.PCM",
            std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x03, 0x04, 0x07, 0x07, 0x05, 0x09, 0x08});
  Rig rig(dir.str());
  constexpr std::uint8_t marker = 0xEE;
  std::vector<PortWrite> writes;
  run_as_program(rig.m(), [&](Machine& m) {
    bios_set_mode(m, 0x0D);
    out8(m, 0x3C4, 0x02);
    out8(m, 0x3C5, 0x0F);
    for (std::uint16_t o = 90; o < 120; ++o) vram_write(m, o, marker);
    // when it is loaded with plane count 2, plane size 6, read size 10, start offset 100,
    m.host.port_write = trace_port;
    m.host.port_write_context = &writes;
    load_picture(m, rig.demo->picture, 2, 6, 10, "SMALL.PCM", 100);
    m.host.port_write = nullptr;
  });

  // then plane 0 holds 01 02 03 03 03 03, plane 1 holds five 07h and its sixth byte is not
  // written, the last two file bytes are not decoded, and planes 2 and 3 are untouched;
  const Vga& vga = rig.m().vga;
  const std::vector<std::uint8_t> plane0 = {0x01, 0x02, 0x03, 0x03, 0x03, 0x03};
  const std::vector<std::uint8_t> plane1 = {0x07, 0x07, 0x07, 0x07, 0x07, marker};
  for (unsigned o = 90; o < 120; ++o) {
    const bool inside = o >= 100 && o < 106;
    EXPECT_EQ(plane_byte(vga, 0, o), inside ? plane0[o - 100] : marker) << "offset " << o;
    EXPECT_EQ(plane_byte(vga, 1, o), inside ? plane1[o - 100] : marker) << "offset " << o;
    EXPECT_EQ(plane_byte(vga, 2, o), marker) << "offset " << o;
    EXPECT_EQ(plane_byte(vga, 3, o), marker) << "offset " << o;
  }
  // and the map mask was set to 01h, 02h and 04h, in this order, each time selected first.
  std::vector<PortWrite> sequencer;
  for (const PortWrite& w : writes) {
    if (w.port == 0x3C4 || w.port == 0x3C5) sequencer.push_back(w);
  }
  const std::vector<PortWrite> expected = {{0x3C4, 0x02}, {0x3C5, 0x01}, {0x3C4, 0x02},
                                           {0x3C5, 0x02}, {0x3C4, 0x02}, {0x3C5, 0x04}};
  EXPECT_EQ(sequencer, expected);
}

TEST(Picture, PlaneEndsAfterTheTokenThatReachesPlaneSizeMinusTwo) {
  struct Expect {
    unsigned plane;
    unsigned offset;
    std::uint8_t value;
  };
  struct Case {
    const char* name;
    PictureTokens plane0;
    std::vector<Expect> expect;
  };
  // Plane 0 varies; plane 1 always begins with two 22h, so where they land shows where
  // plane 0's tokens ended.
  const std::vector<Case> cases = {
      {"exactly 7998 bytes",
       PictureTokens().fill(0x11, 7998),
       {{0, 20437, 0x11}, {0, 20438, 0}, {0, 20439, 0}, {1, 12440, 0x22}, {1, 12442, 0}}},
      {"7997 bytes, then a literal pair",
       PictureTokens().fill(0x11, 7997).pair(0x33, 0x44),
       {{0, 20436, 0x11}, {0, 20437, 0x33}, {0, 20438, 0x44}, {0, 20439, 0}, {1, 12440, 0x22}}},
      {"7997 bytes, then a run of 255",
       PictureTokens().fill(0x11, 7997).run(0x55, 255),
       {{0, 20436, 0x11},
        {0, 20437, 0x55},
        {0, 20439, 0x55},
        {0, 20691, 0x55},
        {0, 20692, 0},
        {1, 12440, 0x22},
        {1, 20437, 0}}},
      {"a run of 0 first",
       PictureTokens().run(0x66, 0).fill(0x11, 7998),
       {{0, 12440, 0x11}, {0, 20437, 0x11}, {0, 20438, 0}, {1, 12440, 0x22}}},
      {"05 05 03 is one run of three",
       PictureTokens().run(0x05, 3).fill(0x11, 7995),
       {{0, 12440, 0x05}, {0, 12442, 0x05}, {0, 12443, 0x11}, {1, 12440, 0x22}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Given a picture file whose plane 0 ends in this way,
    TempDir dir;
    PictureTokens file = c.plane0;
    file.run(0x22, 2);
    dir.write("QUIMBEL.PCM", file.bytes);
    Rig rig(dir.str());
    // when the demo's call loads it,
    load_demo_picture(rig);
    // then plane 0 ends there and plane 1 begins right after.
    for (const Expect& e : c.expect) {
      EXPECT_EQ(plane_byte(rig.m().vga, e.plane, e.offset), e.value)
          << "plane " << e.plane << " offset " << e.offset;
    }
  }
}

TEST(Picture, AfterTheLoadTheMapMaskIs10hAndADisplayWriteChangesNoPlane) {
  // Given a four-plane picture loaded by the demo's call,
  TempDir dir;
  PictureTokens file;
  for (int p = 0; p < 4; ++p) file.fill(static_cast<std::uint8_t>(0x10 + p), 7998);
  dir.write("QUIMBEL.PCM", file.bytes);
  Rig rig(dir.str());
  std::uint8_t index = 0;
  std::uint8_t mask = 0;
  run_as_program(rig.m(), [&](Machine& m) {
    bios_set_mode(m, 0x0D);
    load_picture(m, rig.demo->picture, picture_plane_count, picture_plane_size, picture_read_size,
                 picture_file_name, picture_video_start);
    index = in8(m, 0x3C4);
    mask = in8(m, 0x3C5);
    // when the program writes display memory before setting a mask,
    vram_write(m, 12440, 0xFF);
  });

  // then the sequencer still selects the map mask, which is 10h, and no plane changed.
  EXPECT_EQ(index, 0x02);
  EXPECT_EQ(mask, 0x10);
  EXPECT_EQ(rig.demo->picture.plane_mask, 0x10);
  EXPECT_EQ(vga_memory_word(rig.m().vga, 12440), 0x13121110u);
}

TEST(Picture, ReadOnlyPictureFileStillLoads) {
  // Given a picture file that nobody may write (DOS's read-only attribute),
  TempDir dir;
  PictureTokens file;
  for (int p = 0; p < 4; ++p) file.fill(static_cast<std::uint8_t>(0x10 + p), 7998);
  dir.write("QUIMBEL.PCM", file.bytes);
  ASSERT_EQ(::chmod((dir.path() / "QUIMBEL.PCM").c_str(), 0444), 0);
  Rig rig(dir.str());
  // (an open for reading and writing is refused for it),
  EXPECT_TRUE(dos_file_open(rig.m().dos, picture_file_name, access_read_write).carry);
  dos_close_all(rig.m().dos);

  // when the demo's call loads it,
  load_demo_picture(rig);

  // then all four planes are decoded: the loader opens the file for reading only.
  EXPECT_EQ(vga_memory_word(rig.m().vga, 12440), 0x13121110u);
  EXPECT_EQ(vga_memory_word(rig.m().vga, 20437), 0x13121110u);
}

TEST(Picture, MissingShortAndLongFilesDecodeOnlyTheBytesRead) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;                           // empty: no file at all
    std::vector<std::pair<unsigned, unsigned>> last_written;  // plane, offset of its last byte
  };
  // A token stream that runs past the 3000 bytes read: plane 0 is 740 literal pairs and 26
  // runs (1558 bytes), plane 1 the same, so plane 1's pairs stop at file byte 3000.
  PictureTokens long_file;
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 740; ++k) {
      long_file.pair(static_cast<std::uint8_t>(1 + k % 200),
                     static_cast<std::uint8_t>(2 + k % 200));
    }
    long_file.fill(0x77, 6520);
  }
  const std::vector<Case> cases = {
      {"missing", {}, {}},
      {"tokens for 100 bytes of plane 0", PictureTokens().fill(0x11, 100).bytes, {{0, 12539}}},
      {"a run whose count byte is missing", {0x11, 0x11}, {}},
      {"longer than the read", long_file.bytes, {{0, 20439}, {1, 12440 + 1441}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Given such a picture file,
    TempDir dir;
    if (!c.file.empty()) dir.write("QUIMBEL.PCM", c.file);
    Rig rig(dir.str());
    // when the demo's call loads it,
    load_demo_picture(rig);
    // then the planes hold what the delivered tokens wrote and nothing after it, and the
    // loader still steps the mask through all four planes.
    std::vector<unsigned> written_up_to(4, 12440);  // one past the last byte written
    for (const auto& [plane, offset] : c.last_written) written_up_to[plane] = offset + 1;
    for (unsigned p = 0; p < 4; ++p) {
      if (written_up_to[p] > 12440) {
        EXPECT_NE(plane_byte(rig.m().vga, p, written_up_to[p] - 1), 0) << "plane " << p;
      }
      for (unsigned o = written_up_to[p]; o < 20440; ++o) {
        if (plane_byte(rig.m().vga, p, o) != 0) {
          ADD_FAILURE() << "plane " << p << " offset " << o << " was written";
          break;
        }
      }
    }
    EXPECT_EQ(rig.m().vga.seq.reg[2], 0x10);
  }
}

}  // namespace
}  // namespace quimbel::test

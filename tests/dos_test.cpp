// DOS file services on a host folder: name look-up, refused paths, reads that fit.
#include <sys/stat.h>

#include <array>

#include "platform/dos.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

TEST(Dos, NamesAreMatchedWithoutRegardToCaseAndPathsAreRefused) {
  TempDir dir;
  dir.write("quimbel.snd", "x");
  dir.write("Data.Bin", "y");
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"QUIMBEL.SND", true},
      {"quimbel.snd", true},
      {"data.bin", true},
      {"DATA.BIN", true},
      {"NOFILE.TXT", false},
      {"..", false},
      {"../DATA.BIN", false},
      {"SUB\\DATA.BIN", false},
      {"C:DATA.BIN", false},
      {"/etc/passwd", false},
      {"", false},
  };
  Dos dos;
  dos.directory = dir.str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosResult r = dos_file_open(dos, c.name, access_read_only);
    EXPECT_EQ(!r.carry, c.opens);
    if (r.carry) {
      EXPECT_EQ(r.value, static_cast<std::uint16_t>(DosError::file_not_found));
    }
  }
}

TEST(Dos, ReadOnlyFileOpensForReadingButNotForReadWrite) {
  TempDir dir;
  dir.write("PIC.PCM", "data");
  ::chmod((dir.path() / "PIC.PCM").c_str(), 0444);
  Dos dos;
  dos.directory = dir.str();
  EXPECT_FALSE(dos_file_open(dos, "PIC.PCM", access_read_only).carry);
  const DosResult rw = dos_file_open(dos, "PIC.PCM", access_read_write);
  EXPECT_TRUE(rw.carry);
  EXPECT_EQ(rw.value, static_cast<std::uint16_t>(DosError::access_denied));
}

TEST(Dos, ReadsContinueWhereTheLastEndedAndNeverPassTheirDestination) {
  TempDir dir;
  std::vector<std::uint8_t> bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  dir.write("F.BIN", bytes);
  Dos dos;
  dos.directory = dir.str();
  const DosResult opened = dos_file_open(dos, "F.BIN", access_read_only);
  ASSERT_FALSE(opened.carry);
  std::array<std::uint8_t, 40> small{};
  // Asked for more than the destination holds: only what fits is transferred.
  DosResult r = dos_file_read(dos, opened.value, 60, std::span<std::uint8_t>(small.data(), 30));
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.value, 30);
  EXPECT_EQ(small[29], 29);
  EXPECT_EQ(small[30], 0);
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_EQ(r.value, 40);
  EXPECT_EQ(small[0], 30);
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_EQ(r.value, 30);  // the end of the file is no failure
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(dos_file_read(dos, 19, 1, small).carry);
  EXPECT_TRUE(dos_file_read(dos, 3, 1, small).carry);
}

TEST(Dos, AReadAfterTheEndTakesWhatWasAppendedSince) {
  TempDir dir;
  dir.write("F.BIN", "abc");
  Dos dos;
  dos.directory = dir.str();
  const DosResult opened = dos_file_open(dos, "F.BIN", access_read_only);
  std::array<std::uint8_t, 10> buffer{};
  EXPECT_EQ(dos_file_read(dos, opened.value, 10, buffer).value, 3);
  std::ofstream(dir.path() / "F.BIN", std::ios::binary | std::ios::app) << "de";
  EXPECT_EQ(dos_file_read(dos, opened.value, 10, buffer).value, 2);
  EXPECT_EQ(buffer[0], 'd');
}

}  // namespace
}  // namespace quimbel::test

// DOS file services on a host folder: name look-up, refused paths, reads that fit.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/dos.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

// Calls the DOS open and read services directly, with each Dos given a temporary host folder in
// directory before its first open. With carry set, the value of a DosResult is the error code;
// otherwise it is the handle after an open and the byte count after a read. Reads through one
// handle share a file position, so their order within a test matters. The last two tests also
// check what the Dos records for the host.
TEST(Dos, NamesAreMatchedWithoutRegardToCaseAndPathsAreRefused) {
  TempDir dir;
  dir.write("quimbel.snd", "x");
  dir.write("Data.Bin", "y");
  struct Case {
    const char* name;
    bool opens;
  };
  // The bare DATA.BIN opens, so C:DATA.BIN is refused for its prefix and not because the file is
  // missing.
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
  // The array has 40 bytes but the span covered 30, so a zero here shows that nothing was written
  // past the span's end.
  EXPECT_EQ(small[30], 0);
  // Starts at 30, not 60: the position moves by what was transferred, not by what was asked for.
  // 30 and 40 bytes leave 30 of the 100 for the next read.
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_EQ(r.value, 40);
  EXPECT_EQ(small[0], 30);
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_EQ(r.value, 30);  // the end of the file is no failure
  r = dos_file_read(dos, opened.value, 200, small);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.value, 0);
  // Neither number is the open file's handle; if one were, its read at the end would give 0
  // without carry, as just above.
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
  // The first read already ran into the end, getting 3 of 10 bytes, and that must not stick to the
  // handle. The position stays at 3, so 'd' comes first.
  EXPECT_EQ(dos_file_read(dos, opened.value, 10, buffer).value, 2);
  EXPECT_EQ(buffer[0], 'd');
}

TEST(Dos, OfSeveralSpellingsTheExactOneWinsElseTheFirstInByteOrderAndTheHostIsTold) {
  struct Case {
    const char* asked;
    const char* used;
    std::vector<std::string> passed_over;
  };
  // Capitals come before small letters in byte order. The second name has an exact match, which
  // wins though it sorts last; the third has none, so QUIMBEL.CRV, first in that order, is used.
  // The names passed over are expected in byte order too.
  const Case cases[] = {
      {"QUIMBEL.CRV", "QUIMBEL.CRV", {"QUIMBEL.crv", "Quimbel.Crv", "qUIMBEL.CRV", "quimbel.crv"}},
      {"quimbel.crv", "quimbel.crv", {"QUIMBEL.CRV", "QUIMBEL.crv", "Quimbel.Crv", "qUIMBEL.CRV"}},
      {"Quimbel.crv", "QUIMBEL.CRV", {"QUIMBEL.crv", "Quimbel.Crv", "qUIMBEL.CRV", "quimbel.crv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // Given five files that differ only in case, each holding its own name,
    TempDir dir;
    // Needs a host file system that tells case apart; otherwise the five writes would land in one
    // file.
    for (const char* name :
         {"quimbel.crv", "Quimbel.Crv", "QUIMBEL.crv", "qUIMBEL.CRV", "QUIMBEL.CRV"})
      dir.write(name, std::string(name));
    Dos dos;
    dos.directory = dir.str();
    // when the program opens the name (twice),
    const DosResult r = dos_file_open(dos, c.asked, 0);
    ASSERT_FALSE(r.carry);
    EXPECT_FALSE(dos_file_open(dos, c.asked, 0).carry);
    // then it reads the file chosen, and the host has one note of the choice.
    std::array<std::uint8_t, 11> bytes{};
    ASSERT_EQ(dos_file_read(dos, r.value, 11, bytes).value, 11);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.used);
    ASSERT_EQ(dos.spellings.size(), 1u);
    EXPECT_EQ(dos.spellings[0].name, c.asked);
    EXPECT_EQ(dos.spellings[0].used, c.used);
    EXPECT_EQ(dos.spellings[0].passed_over, c.passed_over);
  }
  // With its own spelling only, nothing is noted.
  TempDir dir;
  dir.write("quimbel.crv", std::string("x"));
  Dos dos;
  dos.directory = dir.str();
  // The case differs here as well, so a note stands for a choice among several files, not for a
  // mere difference in spelling.
  EXPECT_FALSE(dos_file_open(dos, "QUIMBEL.CRV", 0).carry);
  EXPECT_TRUE(dos.spellings.empty());
}

TEST(Dos, AFailedOpenNamesTheRealReason) {
  namespace fs = std::filesystem;
  using Make = void (*)(const fs::path& dir);
  struct Case {
    const char* what;
    Make make;           // what the temporary folder holds besides
    std::string folder;  // DOS's folder, under the temporary one
    DosError error;
    const char* reason;
  };
  const Make nothing = [](const fs::path&) {};
  // A directory, a FIFO and missing permission all give access_denied, so only the reason text
  // tells them apart. An ordinary blocking open of a FIFO for reading waits for a writer, so this
  // case also needs the service not to hang.
  std::vector<Case> cases = {
      {"no file of the name", nothing, "", DosError::file_not_found, "no such file"},
      {"a directory of the name",
       [](const fs::path& d) { fs::create_directory(d / "Quimbel.Crv"); }, "",
       DosError::access_denied, "a directory, not a file"},
      {"a FIFO of the name", [](const fs::path& d) { ::mkfifo((d / "quimbel.crv").c_str(), 0666); },
       "", DosError::access_denied, "a FIFO, not a file"},
      {"a link to nothing",
       [](const fs::path& d) { fs::create_symlink("gone", d / "QUIMBEL.CRV"); }, "",
       DosError::file_not_found, "a link to no file"},
      {"no such folder", nothing, "missing", DosError::path_not_found, "no such folder"},
      {"a file for a folder", [](const fs::path& d) { std::ofstream(d / "file") << "x"; }, "file",
       DosError::path_not_found, "not a folder"},
  };
  // Permissions do not stop the superuser.
  if (::geteuid() != 0) {
    // Execute without read lets the folder be entered but not listed, so the failure is the
    // folder's, not the file's.
    cases.push_back({"a folder that cannot be read",
                     [](const fs::path& d) {
                       fs::create_directory(d / "locked");
                       std::ofstream(d / "locked" / "QUIMBEL.CRV") << "x";
                       fs::permissions(d / "locked", fs::perms::owner_exec);
                     },
                     "locked", DosError::access_denied,
                     "the folder cannot be read: permission denied"});
    cases.push_back({"a file that cannot be read",
                     [](const fs::path& d) {
                       std::ofstream(d / "QUIMBEL.CRV") << "x";
                       fs::permissions(d / "QUIMBEL.CRV", fs::perms::none);
                     },
                     "", DosError::access_denied, "permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    Dos dos;
    dos.directory = c.folder.empty() ? dir.str() : dir.str() + "/" + c.folder;
    const DosResult r = dos_file_open(dos, "QUIMBEL.CRV", 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.value, static_cast<std::uint16_t>(c.error));
    EXPECT_EQ(dos.last_failure.reason, c.reason);
    std::error_code ec;
    // Only one case makes a locked folder, and without the error code this call would throw in the
    // others. The checks above are EXPECT, not ASSERT, so a failed one still reaches this line.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all, ec);  // so it can be removed
  }
}

}  // namespace
}  // namespace quimbel::test

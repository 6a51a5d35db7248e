// quimbel-assets pack: a data folder's files in one zip archive, as the browser page reads it.
#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/assets/asset_io.h"

namespace quimbel::test {
namespace {

using Entries = std::map<std::string, std::vector<std::uint8_t>>;

// Every entry of the archive at `path`, read back with the zip library.
Entries unzip(const std::string& path) {
  int error = 0;
  // ZIP_CHECKCONS makes the open fail on an archive whose headers contradict each other, so the
  // structure is tested along with the contents.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "zip error " << error;
  Entries entries;
  // EXPECT_NE above records the failure but does not stop the test. The empty map returned here
  // keeps a null archive out of the calls below, and the caller's comparison then fails too.
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // Each entry must be deflated; one merely stored would fail here even with the right bytes.
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size));
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_fclose(file);
    // stat.name points into memory the archive owns, so it is copied into the key before
    // zip_close. Keying by name also leaves the order of entries out of the comparison.
    entries[stat.name] = bytes;
  }
  zip_close(archive);
  return entries;
}

// Byte i is (i * 7 + seed) mod 256: seed 5 gives 5, 12, 19, and at i = 36 it wraps from 257 to 1.
// Different small seeds differ at every position, so files packed under each other's names would
// show.
std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

TEST(Pack, TheFolderFilesUnderTheDemosNamesAsFarAsTheDemoReadsThem) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "demo");
  // Names in any case, as the demo's DOS finds them; a sound longer than the player reads.
  const auto curve = pattern(5692, 1), font = pattern(38160, 2), text = pattern(4000, 3),
             picture = pattern(2000, 4), sound = pattern(300000, 5);
  dir.write("demo/quimbel.crv", curve);
  dir.write("demo/Quimbel.Fnt", font);
  dir.write("demo/QUIMBEL.COD", text);
  dir.write("demo/QUIMBEL.PCM", picture);
  dir.write("demo/QUIMBEL.SND", sound);
  // This name is absent from the expected map, so the test fails if the file is packed.
  dir.write("demo/notes.txt", "not a data file");

  const CommandResult r = run_command(dir.str(), "quimbel-assets", "pack demo demo.zip");
  ASSERT_EQ(r.status, 0) << r.err;
  // The sound has 300,000 bytes, so 83,347 are cut. That is only reported on the error stream: the
  // status above is still 0.
  EXPECT_NE(r.err.find("bytes after the first 216,653 are never read"), std::string::npos) << r.err;
  const Entries entries = unzip(dir.str() + "/demo.zip");
  // Archive names do not follow the folder's spelling: quimbel.crv becomes upper case, while
  // QUIMBEL.SND becomes lower case.
  const Entries expected = {{"QUIMBEL.CRV", curve},
                            {"QUIMBEL.FNT", font},
                            {"QUIMBEL.COD", text},
                            {"QUIMBEL.PCM", picture},
                            {"quimbel.snd", {sound.begin(), sound.begin() + 216653}}};
  EXPECT_EQ(entries, expected);

  // The same files make the same archive, byte for byte.
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "pack demo again.zip").status, 0);
  EXPECT_EQ(assets::read_file(dir.str() + "/demo.zip", assets::picture_source),
            assets::read_file(dir.str() + "/again.zip", assets::picture_source));
}

TEST(Pack, ASubsetIsPackedWithTheMissingNamedAndNothingIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "some");
  std::filesystem::create_directory(dir.path() / "none");
  dir.write("some/QUIMBEL.COD", pattern(40, 9));

  CommandResult r = run_command(dir.str(), "quimbel-assets", "pack some some.zip");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unzip(dir.str() + "/some.zip"), (Entries{{"QUIMBEL.COD", pattern(40, 9)}}));
  // A missing file is named as it would be in the archive, and the pack still succeeds with the
  // rest.
  for (const char* name : {"QUIMBEL.CRV", "QUIMBEL.FNT", "QUIMBEL.PCM", "quimbel.snd"})
    EXPECT_NE(r.err.find(std::string("some has no ") + name), std::string::npos) << r.err;

  struct Bad {
    const char* args;
    const char* message;
  };
  // The last case packs a folder that worked above, so only its output path can make it fail.
  for (const Bad& bad : {Bad{"pack none out.zip", "none: none of the five data files is there"},
                         Bad{"pack missing out.zip", "missing: no such folder"},
                         Bad{"pack some no/such/folder/out.zip", "cannot write no/such/folder"}}) {
    r = run_command(dir.str(), "quimbel-assets", bad.args);
    EXPECT_EQ(r.status, 1) << bad.args;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    // The first two cases name out.zip as their output, so a refused pack must not leave even an
    // empty archive behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.zip"));
  }
}

}  // namespace
}  // namespace quimbel::test

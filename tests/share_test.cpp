// A demo to share: the page as one file with the data inside it, the data of a link, and a
// pack by its own name.
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/share.h"

namespace quimbel::test {
namespace {

using assets::PackedFile;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

// The curve of records (100 + i, 50): x steps by one, y stands still.
std::vector<std::uint8_t> straight_curve() {
  std::vector<std::uint8_t> curve;
  for (int i = 0; i < 1423; ++i) {
    const int x = 100 + i;
    curve.insert(curve.end(),
                 {static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8), 50, 0});
  }
  return curve;
}

std::vector<std::uint8_t> from_base64url(const std::string& text) {
  std::string plain = text;
  for (char& c : plain) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const char c : plain) {
    bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// zlib's own inflate, not the code under test.
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& packed) {
  std::vector<std::uint8_t> out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
  out.resize(size);
  return out;
}

std::string link_of(const std::vector<std::uint8_t>& list) {
  uLongf size = compressBound(static_cast<uLong>(list.size()));
  std::vector<std::uint8_t> packed(size);
  compress(packed.data(), &size, list.data(), static_cast<uLong>(list.size()));
  packed.resize(size);
  return assets::base64(packed, true);
}

TEST(Share, Base64AsTheStandardGivesIt) {
  // RFC 4648's vectors, and the two digits where base64url differs.
  const struct {
    const char* in;
    const char* plain;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) EXPECT_EQ(assets::base64(bytes_of(v.in), false), v.plain) << v.in;
  const std::vector<std::uint8_t> high = {0xFB, 0xFF};
  EXPECT_EQ(assets::base64(high, false), "+/8=");
  EXPECT_EQ(assets::base64(high, true), "-_8");
}

TEST(Share, ALinksListHoldsWhatDiffersTheCurveAsDifferences) {
  const std::vector<std::uint8_t> text = pattern(40, 3);
  const std::vector<PackedFile> defaults = {{"QUIMBEL.CRV", pattern(5692, 1)},
                                            {"QUIMBEL.FNT", pattern(38160, 2)},
                                            {"QUIMBEL.COD", pattern(4000, 4)},
                                            {"quimbel.snd", pattern(1000, 5)}};
  // The font as the default's, the sound one's own: neither goes in.
  const std::vector<PackedFile> own = {{"QUIMBEL.COD", text},
                                       {"QUIMBEL.FNT", pattern(38160, 2)},
                                       {"QUIMBEL.CRV", straight_curve()},
                                       {"quimbel.snd", pattern(1000, 6)}};
  const std::string data = assets::link_data(own, defaults);
  ASSERT_EQ(
      data.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // In the demo's order: the curve (0; 5,692 bytes: LEB128 BC 2C), its first record as it is
  // and then x's steps of one and y's of none; then the text (2; 40 bytes).
  std::vector<std::uint8_t> want = {0, 0xBC, 0x2C, 100, 0, 50, 0};
  for (int i = 1; i < 1423; ++i) want.insert(want.end(), {1, 0, 0, 0});
  want.insert(want.end(), {2, 40});
  want.insert(want.end(), text.begin(), text.end());
  EXPECT_EQ(inflated(from_base64url(data)), want);
  // A straight curve's differences come to little.
  EXPECT_LT(data.size(), 200u);

  const std::vector<PackedFile> back = assets::files_of_link(data);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "QUIMBEL.CRV");
  EXPECT_EQ(back[0].bytes, straight_curve());
  EXPECT_EQ(back[1].name, "QUIMBEL.COD");
  EXPECT_EQ(back[1].bytes, text);

  EXPECT_EQ(assets::link_data(defaults, defaults), "");
}

TEST(Share, LinkDataThatCannotBeUsedIsOneLine) {
  std::vector<std::uint8_t> text = {2, 3, 'A', 'B', 'C'};
  const struct {
    const char* what;
    std::string data;
    const char* message;
  } cases[] = {
      {"not base64url", "AB*CD", "not base64url"},
      {"no zlib stream", assets::base64(bytes_of("no zlib stream"), true), "not a whole zlib"},
      {"a bomb", link_of(std::vector<std::uint8_t>(1 << 20)), "more than a link can hold"},
      {"a length past the end", link_of({2, 40, 'A'}), "cut short"},
      {"a length cut off", link_of({2, 0x80}), "cut short"},
      {"no such file", link_of({9, 1, 0}), "names no data file"},
  };
  for (const auto& c : cases) {
    try {
      assets::files_of_link(c.data);
      ADD_FAILURE() << c.what << " was taken";
    } catch (const assets::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  const std::vector<PackedFile> good = assets::files_of_link(link_of(text));
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].bytes, bytes_of("ABC"));
}

TEST(Share, ThePageAsOneFileHoldsTheDataWhereItsMarkIs) {
  const std::vector<PackedFile> files = {{"QUIMBEL.COD", pattern(40, 3)}};
  const std::string archive = assets::base64(assets::zip_archive(files), false);
  EXPECT_EQ(assets::file_page_with("<p>@QUIMBEL_DATA@</p>", "page.html", files),
            "<p>" + archive + "</p>");
  for (const char* page : {"<p></p>", "@QUIMBEL_DATA@ @QUIMBEL_DATA@"}) {
    try {
      assets::file_page_with(page, "page.html", files);
      ADD_FAILURE() << page << " was taken";
    } catch (const assets::InputError& e) {
      EXPECT_EQ(std::string(e.what()),
                "page.html: not the page as one file (its data mark is not there once)");
    }
  }
}

TEST(Share, APackIsNamedAfterItsFolderByDefault) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "my-demo");
  dir.write("my-demo/QUIMBEL.COD", pattern(40, 9));
  for (const char* folder : {"my-demo", "my-demo/"}) {
    std::filesystem::remove(dir.path() / "my-demo.quimbel");
    const CommandResult r = run_command(dir.str(), "quimbel-assets", std::string("pack ") + folder);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("in my-demo.quimbel"), std::string::npos) << r.err;
    EXPECT_EQ(assets::read_file(dir.str() + "/my-demo.quimbel", assets::picture_source),
              assets::zip_archive(std::vector<PackedFile>{{"QUIMBEL.COD", pattern(40, 9)}}));
  }
}

// The player given a pack plays what the page plays: its files over the default ones. The
// frame is one where the text shows, so the pack's own text is seen.
TEST(Share, ThePlayerPlaysAPackAsItsFolder) {
  TempDir dir;
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "defaults own").status, 0);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "SHARED BY A PACK. ";
  dir.write("own.txt", bytes_of(text));
  ASSERT_EQ(run_command(dir.str(), "quimbel-assets", "text encode own.txt own/QUIMBEL.COD").status,
            0);
  const std::vector<std::uint8_t> own_text =
      assets::read_file(dir.str() + "/own/QUIMBEL.COD", assets::picture_source);
  ASSERT_EQ(
      run_command(dir.str(), "quimbel", "--dir own --headless --frames 1421 --shot 1421:folder.png")
          .status,
      0);
  ASSERT_EQ(
      run_command(dir.str(), "quimbel", "--headless --frames 1421 --shot 1421:default.png").status,
      0);
  const auto shot = [&](const std::string& name) {
    return assets::read_file(dir.str() + "/" + name, assets::picture_source);
  };
  ASSERT_NE(shot("folder.png"), shot("default.png"));

  // The text alone, in a folder of the archive, beside a file that is no data file and a
  // curve far larger than any: the two are left out, and named.
  const std::vector<PackedFile> entries = {
      {"mine/quimbel.cod", own_text},
      {"mine/notes.txt", bytes_of("not a data file")},
      {"mine/QUIMBEL.CRV", std::vector<std::uint8_t>(2 << 20)}};
  dir.write("mine.quimbel", assets::zip_archive(entries));
  CommandResult r = run_command(dir.str(), "quimbel",
                                "mine.quimbel --headless --frames 1421 --shot 1421:pack.png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shot("pack.png"), shot("folder.png"));
  EXPECT_NE(r.err.find("mine.quimbel: ignored mine/notes.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ignored mine/QUIMBEL.CRV (larger than any data file)"), std::string::npos)
      << r.err;

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } bad[] = {
      {"broken.quimbel", bytes_of("PK\x03\x04 no archive"),
       "quimbel: broken.quimbel: not a zip archive the player can read"},
      {"none.zip", assets::zip_archive(std::vector<PackedFile>{{"notes.txt", bytes_of("x")}}),
       "quimbel: none.zip: none of the five data files is in it"},
  };
  for (const auto& b : bad) {
    dir.write(b.name, b.bytes);
    r = run_command(dir.str(), "quimbel", std::string(b.name) + " --headless --frames 10");
    EXPECT_NE(r.status, 0) << b.name;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, std::string(b.message).size()), b.message)
        << r.err;
  }
}

// The exported page is an output like any other: a read-only one is replaced only with
// --force, and kept read-only.
TEST(Share, AnExportOverAReadOnlyFileNeedsForce) {
  if (!std::filesystem::is_regular_file(std::string(QUIMBEL_BINARY_DIR "/") +
                                        assets::file_page_name))
    GTEST_SKIP() << "the page is not built (make web)";
  TempDir dir;
  dir.write("out.html", std::string("old"));
  const std::string out = dir.str() + "/out.html";
  ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
  const std::string data = QUIMBEL_BINARY_DIR "/data";
  CommandResult r = run_command(dir.str(), "quimbel-assets", "export '" + data + "' out.html");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write out.html: the file is read-only"), std::string::npos) << r.err;
  r = run_command(dir.str(), "quimbel-assets", "export --force '" + data + "' out.html");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
}  // namespace quimbel::test

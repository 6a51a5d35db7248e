// quimbel-assets new and build: a folder of sources to the five data files, rebuilding only
// what changed, all or nothing, with each converter's options from the settings file.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/assets/asset_io.h"
#include "tools/content/music.h"

namespace quimbel::test {
namespace {

namespace fs = std::filesystem;

// Runs the asset tool as a command in a throwaway folder and judges it by its exit status, the
// text in err and the files it leaves. Contents are compared with the default data files under
// QUIMBEL_BINARY_DIR, so those must exist before the tests run. Write times tell a file left alone
// from one rebuilt with the same bytes. The order of the names matters, since times_of returns its
// times in that order and one check picks a file by index.
const char* const data_names[] = {"QUIMBEL.CRV", "QUIMBEL.FNT", "QUIMBEL.COD", "QUIMBEL.PCM",
                                  "quimbel.snd"};

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  return assets::read_file(path.string(), assets::picture_source);
}

CommandResult assets(const TempDir& dir, const std::string& args) {
  return run_command(dir.str(), "quimbel-assets", args);
}

// When each data file in `folder` was last written.
std::vector<fs::file_time_type> times_of(const fs::path& folder) {
  std::vector<fs::file_time_type> times;
  // This overload throws when the file is missing, so an absent data file fails the test instead
  // of slipping through with a made-up time.
  for (const char* name : data_names) times.push_back(fs::last_write_time(folder / name));
  return times;
}

int lines_with(const std::string& text, const std::string& part) {
  int n = 0;
  // Counts occurrences, stepping one character past each hit, so the result is a number of lines
  // only when the part stands at most once in a line.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DemoBuild, NewThenBuildIsTheDefaultContentAndOnlyWhatChangedIsBuiltAgain) {
  TempDir dir;
  CommandResult r = assets(dir, "new mydemo");
  ASSERT_EQ(r.status, 0) << r.err;
  r = assets(dir, "build mydemo out");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : data_names)
    EXPECT_EQ(bytes_of(dir.path() / "out" / name),
              bytes_of(fs::path(QUIMBEL_BINARY_DIR) / "data" / name))
        << name;
  for (const char* line :
       {"QUIMBEL.CRV from curve.csv: 5,692 of 5,692 bytes",
        "QUIMBEL.FNT from font 'DejaVu Sans:bold': 38,160 of 38,160 bytes",
        "QUIMBEL.COD from text.txt:", "QUIMBEL.PCM from picture.png: 2,742 of 3,000 bytes; exact",
        "quimbel.snd from music.wav: 191,876 of 216,653 bytes"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;

  const auto built = times_of(dir.path() / "out");
  r = assets(dir, "build mydemo out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nothing changed: out is up to date with mydemo"), std::string::npos)
      << r.err;
  EXPECT_EQ(times_of(dir.path() / "out"), built);
  // Nor when the same folder is named another way.
  fs::create_directory_symlink("mydemo", dir.path() / "link");
  for (const std::string& named : {std::string("./mydemo"), (dir.path() / "mydemo").string(),
                                   std::string("link"), std::string("mydemo/")}) {
    SCOPED_TRACE(named);
    r = assets(dir, "build '" + named + "' out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
    EXPECT_EQ(times_of(dir.path() / "out"), built);
  }

  // A changed text, a changed setting and a data file spoilt by hand: those three, no more.
  dir.write("mydemo/text.txt", "a text of my own");
  dir.write("mydemo/quimbel-build.ini",
            "[font]\nfont = DejaVu Sans:bold\nsize = 40\n[music]\nseams = join\ngain = 0\n");
  dir.write("out/QUIMBEL.CRV", "spoilt");
  r = assets(dir, "build mydemo out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, " from "), 3) << r.err;
  EXPECT_NE(r.err.find("QUIMBEL.COD from text.txt: 18 of 4,000 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(dir.path() / "out/QUIMBEL.CRV"),
            bytes_of(fs::path(QUIMBEL_BINARY_DIR) / "data/QUIMBEL.CRV"));
  EXPECT_NE(bytes_of(dir.path() / "out/QUIMBEL.FNT"),
            bytes_of(fs::path(QUIMBEL_BINARY_DIR) / "data/QUIMBEL.FNT"));
  EXPECT_EQ(fs::last_write_time(dir.path() / "out/quimbel.snd"), built[4]);
}

TEST(DemoBuild, MissingSourcesTakeTheDefaultContentsAndAFolderOfSettingsMakesTheCurve) {
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  dir.write("src/Text.txt", "only a text");
  dir.write("src/picture.png~", "an editor's backup, no source");
  // Two sections with opposite fates: [curve] needs no source file and makes the curve by itself,
  // while [music] has no recording in src to apply to and earns a notice, not a failure.
  dir.write("src/quimbel-build.ini", "[curve]\nshape = figure8\n; a comment\n[music]\nstart = 1\n");
  const CommandResult r = assets(dir, "build src out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("QUIMBEL.CRV from [curve] settings"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QUIMBEL.COD from Text.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[music] is not used: src has no music.*"), std::string::npos) << r.err;
  for (const char* name : {"QUIMBEL.FNT", "QUIMBEL.PCM", "quimbel.snd"}) {
    EXPECT_NE(r.err.find(std::string(name) + " from the default content"), std::string::npos);
    EXPECT_EQ(bytes_of(dir.path() / "out" / name),
              bytes_of(fs::path(QUIMBEL_BINARY_DIR) / "data" / name))
        << name;
  }
  EXPECT_NE(bytes_of(dir.path() / "out/QUIMBEL.CRV"),
            bytes_of(fs::path(QUIMBEL_BINARY_DIR) / "data/QUIMBEL.CRV"));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DemoBuild, EachFileIsOneLineWithItsConvertersWarningsUnderIt) {
  // Sources that each convert with a warning: a text with characters the font lacks, a font
  // family fontconfig does not have, and a recording shorter than the blocks.
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  dir.write("src/text.txt", "hello {world}\n");
  dir.write("src/quimbel-build.ini", "[font]\nfont = NoSuchFamilyAtAll\n");
  std::vector<std::int16_t> tone(content::wav_rate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 300.0 * i / content::wav_rate));
  dir.write("src/music.wav", content::encode_wav(tone.data(), tone.size(), content::wav_rate));

  const CommandResult r = assets(dir, "build src out");
  ASSERT_EQ(r.status, 0) << r.err;
  // Every line is a file's, in the order of the files, or a warning under the file it is of:
  // none of the converters' progress.
  struct Expected {
    const char* start;
    const char* holds;
  };
  const std::vector<Expected> expected = {
      {"QUIMBEL.CRV from the default content: 5,692 of 5,692 bytes", ""},
      {"QUIMBEL.FNT from font 'NoSuchFamilyAtAll': 38,160 of 38,160 bytes", ""},
      {"            warning: NoSuchFamilyAtAll: no font of the family", "fontconfig chose"},
      {"QUIMBEL.COD from text.txt: 14 of 4,000 bytes", ""},
      {"            warning: src/text.txt: 2 characters the font lacks (symbols 2): shown as "
       "spaces; --strict refuses them",
       ""},
      {"QUIMBEL.PCM from the default content: 2,742 of 3,000 bytes", ""},
      {"quimbel.snd from music.wav: 191,876 of 216,653 bytes", ""},
      {"            warning: src/music.wav: 1.000 s of sound; the 10.904 s after it are silent",
       ""},
  };
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), expected.size()) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(expected[i].start, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].holds), std::string::npos) << lines[i];
  }
  // With --verbose, each character under the line that sums them up.
  const CommandResult verbose = assets(dir, "build --verbose src out-verbose");
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(
      verbose.err.find("refuses them\n              src/text.txt:1:7: '{' is not in the font; "
                       "shown as a space\n              src/text.txt:1:13: '}' is not in "
                       "the font; shown as a space\n"),
      std::string::npos)
      << verbose.err;

  // By hand, the same converter still tells its progress.
  const CommandResult by_hand = assets(dir, "sound encode src/music.wav by-hand.snd");
  ASSERT_EQ(by_hand.status, 0) << by_hand.err;
  for (const char* line : {"sound: reading and resampling 1 recording\n",
                           "sound: src/music.wav: 1.000 s of sound; the 10.904 s after it"})
    EXPECT_NE(by_hand.err.find(line), std::string::npos) << line << "\n" << by_hand.err;
}

struct BadBuild {
  const char* name;
  std::vector<std::pair<const char*, std::string>> files;  // in src
  int status;
  const char* message;
};

TEST(DemoBuild, AFailureIsOneLineAndLeavesTheFolderAsItWas) {
  const std::vector<BadBuild> cases = {
      {"an unknown setting",
       {{"quimbel-build.ini", "[text]\n\nstrikt = yes\n"}},
       1,
       "quimbel-build.ini:3: [text] has no setting 'strikt' (it takes strict, encoding)"},
      {"an unknown section",
       {{"quimbel-build.ini", "[pictures]\nfit = cover\n"}},
       1,
       "quimbel-build.ini:1: no converter takes [pictures]"},
      {"a flag that is no yes or no",
       {{"quimbel-build.ini", "[text]\nstrict = maybe\n"}},
       1,
       "quimbel-build.ini:2: [text] strict is a flag: yes or no, not 'maybe'"},
      {"a bad value",
       {{"quimbel-build.ini", "[curve]\nshape = blob\n"}},
       1,
       "quimbel-build.ini:2: [curve] shape: unknown value 'blob' (the values: sweep, ellipse, "
       "figure8, wave)"},
      {"a line of no kind",
       {{"quimbel-build.ini", "[text]\nstrict\n"}},
       1,
       "quimbel-build.ini:2: not a [section]"},
      {"two pictures",
       {{"picture.png", "x"}, {"picture.jpg", "y"}},
       1,
       "picture.jpg, picture.png are all picture sources; keep one"},
      {"a picture that is none",
       {{"text.txt", "fine"}, {"picture.png", "not a picture"}},
       1,
       "picture.png"},
  };
  for (const BadBuild& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "src");
    for (const auto& [name, content] : c.files) dir.write(std::string("src/") + name, content);
    // Into a new folder: it is not made. Into a built one: nothing in it changes.
    CommandResult r = assets(dir, "build src out");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));

    ASSERT_EQ(assets(dir, "defaults out").status, 0);
    const auto before = times_of(dir.path() / "out");
    r = assets(dir, "build src out");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(times_of(dir.path() / "out"), before);
    EXPECT_FALSE(fs::exists(dir.path() / "out/.quimbel-build"));
  }
}

TEST(DemoBuild, ASourceThatIsNoFileIsRefusedNotReplacedByTheDefault) {
  const struct {
    const char* name;
    const char* target;  // a link to it, or null for a FIFO
    const char* message;
  } cases[] = {
      {"text.txt", "gone.txt",
       "src/text.txt: a link to nothing, not a file a source can be read from"},
      {"picture.png", nullptr, "src/picture.png: a FIFO, not a file a source can be read from"},
      {"curve.csv", "/dev/null", "src/curve.csv: a device, not a file a source can be read from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "src");
    const fs::path source = dir.path() / "src" / c.name;
    if (c.target)
      fs::create_symlink(c.target, source);
    else
      ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    const CommandResult r = assets(dir, "build src out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

// The starter's settings for its own music do not follow a song put in its place; and what
// new prints can be typed as it stands.
TEST(DemoBuild, TheStartersMusicSettingsAreForItsOwnMusicAlone) {
  TempDir dir;
  const CommandResult made = assets(dir, "new mydemo");
  ASSERT_EQ(made.status, 0) << made.err;
  // Given a song of one's own in place of the starter's, a tone that swells,
  std::vector<std::int16_t> song(44'100 * 14);
  for (std::size_t i = 0; i < song.size(); ++i)
    song[i] = static_cast<std::int16_t>(20'000.0 * i / song.size() *
                                        std::sin(2 * 3.14159265358979 * 220 * i / 44'100.0));
  dir.write("mydemo/music.wav", content::encode_wav(song.data(), song.size(), 44'100));
  // when the folder is built,
  CommandResult r = assets(dir, "build mydemo out");
  ASSERT_EQ(r.status, 0) << r.err;
  // the song is built as sound encode builds it without options, and its line says so.
  EXPECT_NE(r.err.find("quimbel.snd from music.wav: 191,876 of 216,653 bytes; the defaults: the "
                       "[music] settings are for music.wav as it was made"),
            std::string::npos)
      << r.err;
  r = assets(dir, "sound encode mydemo/music.wav by-hand.snd");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes_of(dir.path() / "out/quimbel.snd"), bytes_of(dir.path() / "by-hand.snd"));

  // The commands new printed, typed as they are here (the programs are not on the path):
  std::vector<std::string> commands;
  std::istringstream lines(made.err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  ", 0) == 0) commands.push_back(line.substr(2, line.find("    #") - 2));
  ASSERT_EQ(commands.size(), 4u) << made.err;
  EXPECT_EQ(std::system(("cd '" + dir.str() + "' && " + commands[0] + " 2>/dev/null").c_str()), 0)
      << commands[0];
  EXPECT_EQ(bytes_of(dir.path() / "mydemo-data/quimbel.snd"), bytes_of(dir.path() / "by-hand.snd"));
  EXPECT_EQ(std::system(("cd '" + dir.str() + "' && " + commands[1] +
                         " --headless --frames 2 >/dev/null 2>&1")
                            .c_str()),
            0)
      << commands[1];
}

TEST(DemoBuild, NewMakesAFolderOfItsOwnAndNeverWritesOverFiles) {
  TempDir dir;
  fs::create_directory(dir.path() / "full");
  // The new command makes a text.txt itself, as the first test shows, so this is a file it could
  // overwrite.
  dir.write("full/text.txt", "mine");
  CommandResult r = assets(dir, "new full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("full: already there and not an empty folder"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(dir.path() / "full/text.txt"),
            (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  // Two levels above the last name are missing, and new reports that instead of making them.
  r = assets(dir, "new no/such/parent");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot make the folder no/such/parent"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quimbel::test

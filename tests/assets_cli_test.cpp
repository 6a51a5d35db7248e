// The quimbel-assets command line: exit status, one-line errors that name the file, and no
// half-written output after a failure.
#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/outputs/png.h"
#include "io/stop_signals.h"
#include "test_support.h"
#include "tools/assets/asset_io.h"
#include "tools/assets/png_io.h"
#include "tools/assets/sound_asset.h"

namespace quimbel::test {
namespace {

// The tests write inputs under `dir` and pass bare names such as `in.txt`, so the command has to
// run with `dir` as its working folder. `args` is one string with its words separated by spaces.
CommandResult run_assets(const TempDir& dir, const std::string& args) {
  return run_command(dir.str(), "quimbel-assets", args);
}

std::string curve_lines(int count) {
  std::string csv;
  for (int i = 0; i < count; ++i) csv += std::to_string(i) + "," + std::to_string(i % 100) + "\n";
  return csv;
}

// The bytes of an indexed PNG with every pixel `index`.
std::string png_bytes(int width, int height, std::uint8_t index) {
  // The picture passes through a real file because the writer takes a path. The bytes are copied
  // into the returned string while `dir` still exists.
  TempDir dir;
  const std::string path = dir.str() + "/p.png";
  // The palette has all 256 entries, so whatever `index` the caller gives has a colour.
  assets::write_indexed_png(
      path, width, height,
      std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, index),
      std::vector<assets::Rgb>(256, assets::Rgb{0, 0, 0}));
  const auto bytes = assets::read_file(path, assets::picture_source);
  return std::string(bytes.begin(), bytes.end());
}

// The bytes of a silent WAV of `seconds`.
std::string wav_bytes(double seconds) {
  TempDir dir;
  assets::Audio audio;
  audio.rate = 8000;
  // The product is cut to a whole number of samples: 1.0 s at 8,000 a second gives 8,000 zeros,
  // which is the 1.000 s end that the "part past the recording" row expects.
  audio.samples.assign(static_cast<std::size_t>(seconds * audio.rate), 0.0f);
  assets::write_audio(dir.str() + "/in.wav", audio);
  const auto bytes = assets::read_file(dir.str() + "/in.wav", assets::picture_source);
  return std::string(bytes.begin(), bytes.end());
}

// The bytes of an RGB PNG (640x100 unless told) of random colours, far too many for 3,000
// bytes (but for its last 24 pixels, black, so that the loader could end each plane).
std::string noise_png(int width = 640, int height = 100) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = 1;
  for (auto& v : rgb) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  std::fill(rgb.end() - 24 * 3, rgb.end(), 0);
  PngPixels image;
  image.width = width;
  image.height = height;
  image.pixels = rgb;
  std::vector<std::uint8_t> bytes;
  std::string error;
  encode_png(image, bytes, error);
  return std::string(bytes.begin(), bytes.end());
}

// One failing command line and what it must answer. A null `file` means nothing is written first.
// Status 2 is for a command line refused as it stands, status 1 for a run that fails on its files
// or their contents.
struct BadRun {
  const char* name;
  const char* file;     // written before the run, as `input`
  std::string content;  // its bytes
  const char* args;
  int status;
  const char* message;  // part of the one error line
};

TEST(AssetsCli, ReportsBadInputAndBadCommandLinesWithTheirExitStatus) {
  const std::vector<BadRun> runs = {
      {"no command", nullptr, "", "", 2, "no command given"},
      {"unknown command", nullptr, "", "paint in out", 2, "unknown command 'paint'"},
      {"unknown action", nullptr, "", "text scramble in out", 2, "unknown action 'scramble'"},
      {"missing argument", nullptr, "", "text encode in.txt", 2, "text encode takes"},
      {"three sound inputs", nullptr, "", "sound encode a b c out", 2, "sound encode takes"},
      {"unknown option", nullptr, "", "curve encode --fast a b", 2, "unknown option '--fast'"},
      {"missing input", nullptr, "", "curve encode none.csv out.CRV", 1, "none.csv: cannot open"},
      {"character outside the font, strictly", "in.txt", "fine\nnot {fine}\n",
       "text encode --strict in.txt out", 1, "in.txt:2:5: '{' is not in the font"},
      {"flag with a value", nullptr, "", "text encode --strict=yes in out", 2,
       "--strict takes no value"},
      {"text too long", "in.txt", std::string(4000, 'A'), "text encode in.txt out", 1,
       "in.txt: the text is 4,000 characters long; the text file holds at most 3,999"},
      {"empty text", "in.txt", "\n", "text encode in.txt out", 1, "in.txt: the text is empty"},
      {"curve line", "in.csv", "1,2\n3;4\n", "curve encode in.csv out", 1,
       "in.csv:2: expected x,y"},
      {"curve value too large", "in.csv", "1,65536\n", "curve encode in.csv out", 1,
       "in.csv:1: expected x,y"},
      {"too many records", "in.csv", curve_lines(1424), "curve encode in.csv out", 1,
       "in.csv:1424: more than 1,423 records"},
      {"not a picture", "in.png", "hello", "picture encode in.png out", 1,
       "in.png: not a picture that can be read"},
      {"crop outside the picture", "in.png", png_bytes(320, 200, 0),
       "picture encode --crop 0,0,321,10 in.png out", 1,
       "in.png: the crop 0,0,321,10 is not inside the picture of 320x200 pixels"},
      {"crop of three numbers", nullptr, "", "picture encode --crop 1,2,3 in.png out", 2,
       "--crop: expected X,Y,W,H"},
      {"unknown fit", nullptr, "", "picture encode --fit=fill in.png out", 2,
       "--fit: unknown value 'fill'"},
      {"unknown tone", nullptr, "", "picture encode --tone=bright in.png out", 2,
       "--tone: unknown value 'bright'"},
      {"dither that is gone", nullptr, "", "picture encode --dither diffusion in.png out", 2,
       "--dither: unknown value 'diffusion'"},
      {"background of no colour", nullptr, "", "picture encode --background grey in.png out", 2,
       "--background: expected black, white or #RRGGBB, not 'grey'"},
      {"background of five digits", nullptr, "", "picture encode --background '#12345' in.png out",
       2, "--background: expected black, white or #RRGGBB, not '#12345'"},
      {"background not hexadecimal", nullptr, "",
       "picture encode --background '#12345G' in.png out", 2,
       "--background: expected black, white or #RRGGBB, not '#12345G'"},
      {"option without its value", nullptr, "", "picture encode in.png out --preview", 2,
       "--preview needs a value"},
      {"flag with a value", nullptr, "", "picture encode --exact=yes in.png out", 2,
       "--exact takes no value"},
      {"exact picture too large", "in.png", noise_png(), "picture encode --exact in.png out", 1,
       "in.png: the exact picture needs "},
      {"output over the source", "in.png", png_bytes(640, 100, 0), "picture encode in.png ./in.png",
       1, "./in.png: is the input in.png; the output needs another name"},
      {"not a font", "in.ttf", "hello", "font render in.ttf out", 1,
       "in.ttf: not a font that FreeType can read"},
      {"not a sound", "in.wav", "RIFF", "sound encode in.wav out", 1,
       "in.wav: not a sound file that can be read: format not recognised (the formats read: "
       "WAV, AIFF, FLAC"},
      {"sound option without its value", nullptr, "", "sound encode in out --gain", 2,
       "--gain needs a value"},
      {"loop of four recordings", nullptr, "", "sound encode --loop a b c d out", 2,
       "--loop joins one recording's end to its start"},
      {"part longer than the blocks", nullptr, "", "sound encode --length 12 in out", 2,
       "--length: expected a number from 0.001 to 11.904, not '12'"},
      {"part past the recording", "in.wav", wav_bytes(1.0), "sound encode --start 2 in.wav out", 1,
       "in.wav: the part would start at 2.000 s, past the recording's end at 1.000 s"},
      {"gain that is no number", nullptr, "", "sound encode --gain loud in out", 2,
       "--gain: expected a number from -60 to 60, not 'loud'"},
  };
  for (const BadRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    if (run.file) dir.write(run.file, run.content);
    const CommandResult r = run_assets(dir, run.args);
    EXPECT_EQ(r.status, run.status);
    EXPECT_NE(r.err.find(run.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
  }
}

// The tool reading an endless stream: zeros from a pipe whose writer, `head`, has far more to
// give than any input may hold. The tool must stop reading and answer at once, so head ends
// on SIGPIPE (status 141) instead of writing all it has.
struct StreamRun {
  // How both ends of the pipe finished. `writer_status` stays -1 if the script left no number to
  // read, which matches no exit status.
  CommandResult result;
  int writer_status = -1;
};

StreamRun run_on_zeros(const TempDir& dir, const std::string& args) {
  // PIPESTATUS belongs to bash and is replaced by the next command, so both statuses are copied at
  // once: entry 0 is head's, entry 1 the tool's. The script exits with the tool's status and
  // passes head's through a file. The 300 MB are well above the largest limit tested, 64 MB.
  dir.write("run.sh", "head -c 300M /dev/zero | '" QUIMBEL_BINARY_DIR "/bin/quimbel-assets' " +
                          args + " 2>stderr.txt\nstatus=(${PIPESTATUS[@]})\n" +
                          "echo ${status[0]} >writer-status\nexit ${status[1]}\n");
  // std::system uses the plain shell, so bash is named for the script. Standard output is dropped;
  // errors are already in stderr.txt.
  const int raw = std::system(("cd '" + dir.str() + "' && bash run.sh >/dev/null").c_str());
  StreamRun run;
  // std::system returns a wait status, not the exit code, so it has to be unpacked. A script ended
  // by a signal gives -1, which no case expects.
  run.result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(dir.path() / "stderr.txt");
  std::stringstream text;
  text << err.rdbuf();
  run.result.err = text.str();
  std::ifstream(dir.path() / "writer-status") >> run.writer_status;
  return run;
}

TEST(AssetsCli, ReadsNoMoreOfAnInputThanItsKindCanUse) {
  struct Case {
    const char* args;  // the input is /dev/stdin
    int status;
    const char* message;
  };
  const Case cases[] = {
      // Sources are refused past their limit.
      {"text encode /dev/stdin out", 1, "/dev/stdin: more than 1 MB, the most a text may be"},
      {"curve encode /dev/stdin out", 1,
       "/dev/stdin: more than 1 MB, the most a curve list may be"},
      {"font render /dev/stdin out", 1, "/dev/stdin: more than 64 MB, the most a font may be"},
      // Data files are read as far as the demo reads them.
      {"text decode /dev/stdin out", 1, "character 1 unscrambles to"},
      {"curve decode /dev/stdin out", 0, "bytes after the first 5,692 are never read"},
      {"picture decode /dev/stdin out", 0, "bytes after the first 3,000 are never read"},
      {"font decode /dev/stdin out", 0, "bytes after the first 38,160 are never read"},
      {"sound decode /dev/stdin out.wav", 0, "bytes after the first 216,653 are never read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const StreamRun run = run_on_zeros(dir, c.args);
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
    EXPECT_EQ(run.writer_status, 141) << "the tool read the whole stream";
  }
  // A large regular file is refused by its size, before any of it is read.
  TempDir dir;
  { std::ofstream(dir.path() / "big.txt").close(); }
  std::filesystem::resize_file(dir.path() / "big.txt", std::uintmax_t{64} << 20);
  const CommandResult r = run_assets(dir, "text encode big.txt out");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("big.txt: more than 1 MB, the most a text may be"), std::string::npos)
      << r.err;
}

TEST(AssetsCli, EachKindOfSourceHasOneBoundInBuildAndInItsConverter) {
  struct Case {
    const char* name;  // in SRC, as the build finds it
    const char* converter;
    std::uintmax_t bound;
    const char* message;
  };
  const Case cases[] = {
      {"picture.png", "picture encode", 256u << 20, "more than 256 MB, the most a picture may be"},
      {"font.ttf", "font render", 64u << 20, "more than 64 MB, the most a font may be"},
      {"music.wav", "sound encode", 256u << 20, "more than 256 MB, the most a recording may be"},
      {"text.txt", "text encode", 1u << 20, "more than 1 MB, the most a text may be"},
      {"curve.csv", "curve encode", 1u << 20, "more than 1 MB, the most a curve list may be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "src");
    const std::string source = std::string("src/") + c.name;
    // A byte past the bound, sparse: nothing of it needs to be read to refuse it.
    { std::ofstream(dir.path() / source).close(); }
    std::filesystem::resize_file(dir.path() / source, c.bound + 1);
    const std::string message = source + ": " + c.message;
    const CommandResult by_hand = run_assets(dir, std::string(c.converter) + " " + source + " out");
    EXPECT_EQ(by_hand.status, 1);
    EXPECT_NE(by_hand.err.find(message), std::string::npos) << by_hand.err;
    const CommandResult built = run_assets(dir, "build src demo");
    EXPECT_EQ(built.status, 1);
    EXPECT_NE(built.err.find(message), std::string::npos) << built.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "demo"));
    // At the bound itself, the size is no reason to refuse (tried where reading it is quick).
    if (c.bound > 1u << 20) continue;
    std::filesystem::resize_file(dir.path() / source, c.bound);
    EXPECT_EQ(run_assets(dir, "build src demo").err.find("the most"), std::string::npos);
  }
}

TEST(AssetsCli, FailedRunLeavesTheOldOutputAndNoTemporaryFile) {
  TempDir dir;
  dir.write("out.COD", std::string("old"));
  dir.write("in.txt", std::string("\n"));
  // A lone newline counts as an empty text, so this run fails after its input has been read.
  EXPECT_EQ(run_assets(dir, "text encode in.txt out.COD").status, 1);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison. Comparing the
  // whole list catches a leftover temporary file whatever its name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.txt", "out.COD"}));
}

// Help is asked for with the command's other arguments missing, which without the option would be
// a usage error with status 2.
TEST(AssetsCli, HelpForEachCommandExitsZero) {
  TempDir dir;
  for (const char* command :
       {"--help", "-h", "--version", "-V", "text encode --help", "picture decode --help",
        "curve --help", "font render --help", "sound encode --help", "defaults --help"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run_assets(dir, command).status, 0);
  }
}

TEST(AssetsCli, CurveWithFewerRecordsWarnsAndDecodesTheRestAsZero) {
  TempDir dir;
  dir.write("in.csv", curve_lines(3));
  // Three records of the 1,423: few enough to need the warning, and not zero throughout, so the
  // round trip shows where the filling starts.
  const CommandResult encoded = run_assets(dir, "curve encode in.csv out.CRV");
  EXPECT_EQ(encoded.status, 0);
  EXPECT_NE(encoded.err.find("warning: in.csv: 3 records of 1,423; the missing ones show the "
                             "window at (0, 0)"),
            std::string::npos)
      << encoded.err;
  // Three records of two 16-bit values: the encoder writes a short file and does not pad it. The
  // zeros appear on decoding.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out.CRV"), 12u);
  EXPECT_EQ(run_assets(dir, "curve decode out.CRV back.csv").status, 0);
  std::ifstream f(dir.path() / "back.csv");
  std::stringstream s;
  s << f.rdbuf();
  std::string expected = curve_lines(3);
  // Continues from record 3 to record 1,422, so the decoded list has its full length again.
  for (int i = 3; i < 1423; ++i) expected += "0,0\n";
  EXPECT_EQ(s.str(), expected);
}

// The order matters to the reader of the failure tests below: three files come before the picture,
// and the sound file is last.
const char* const default_names[] = {"QUIMBEL.CRV", "QUIMBEL.FNT", "QUIMBEL.COD", "QUIMBEL.PCM",
                                     "quimbel.snd"};

// Lists the folder's own entries, links included, without going into subfolders. Sorting makes the
// result comparable; capitals come before small letters, so quimbel.snd is last.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AssetsCli, DefaultsMakeTheFolderButNotItsParents) {
  TempDir dir;
  // ASSERT, because the checks that follow need the folder this run makes.
  ASSERT_EQ(run_assets(dir, "defaults demo").status, 0);
  for (const char* name : default_names)
    EXPECT_EQ(contents(dir.path() / "demo" / name),
              contents(std::filesystem::path(QUIMBEL_BINARY_DIR "/data") / name))
        << name;
  // With the contents already compared by name, the count shows that nothing else was left in the
  // folder.
  EXPECT_EQ(names_in(dir.path() / "demo").size(), std::size(default_names));

  // Neither `missing` nor `missing/demo` exists. Only the last folder of a path may be made, so
  // this has to fail and leave no `missing` behind.
  const CommandResult nested = run_assets(dir, "defaults missing/demo");
  EXPECT_EQ(nested.status, 1);
  EXPECT_NE(nested.err.find("cannot make the folder missing/demo: No such file or directory"),
            std::string::npos)
      << nested.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(AssetsCli, DefaultsThatFailLeaveTheFolderAsItWas) {
  // The sound file, written last, goes to a full disk: none of the others may appear.
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "demo");
  dir.write("demo/QUIMBEL.CRV", std::string("old curve"));
  std::filesystem::create_symlink("/dev/full", dir.path() / "demo" / "quimbel.snd");
  const CommandResult full = run_assets(dir, "defaults --force demo");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(names_in(dir.path() / "demo"),
            (std::vector<std::string>{"QUIMBEL.CRV", "quimbel.snd"}));
  EXPECT_EQ(contents(dir.path() / "demo" / "QUIMBEL.CRV"), "old curve");
}

TEST(AssetsCli, DefaultsTakeBackTheFilesPlacedBeforeOneThatCannotBe) {
  // The picture file cannot be replaced (immutable): the three placed before it are put back
  // as they were, the sound file after it never placed.
  TempDir dir;
  const auto demo = dir.path() / "demo";
  std::filesystem::create_directory(demo);
  for (const char* name : default_names) dir.write(std::string("demo/") + name, std::string(name));
  const std::string picture = (demo / "QUIMBEL.PCM").string();
  if (std::system(("chattr +i '" + picture + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  const CommandResult r = run_assets(dir, "defaults --force demo");
  ASSERT_EQ(std::system(("chattr -i '" + picture + "'").c_str()), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("QUIMBEL.PCM"), std::string::npos) << r.err;
  EXPECT_EQ(names_in(demo).size(), std::size(default_names));
  for (const char* name : default_names) EXPECT_EQ(contents(demo / name), name);
}

TEST(AssetsCli, DefaultsReplaceNoFileUnlessForced) {
  // Given a folder that holds a data file of one's own,
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "demo");
  dir.write("demo/QUIMBEL.COD", std::string("mine"));
  dir.write("demo/notes.txt", std::string("notes"));
  // defaults names it and writes nothing,
  const CommandResult r = run_assets(dir, "defaults demo");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("demo: already holds QUIMBEL.COD; --force replaces them with the default "
                       "ones"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(names_in(dir.path() / "demo"), (std::vector<std::string>{"QUIMBEL.COD", "notes.txt"}));
  EXPECT_EQ(contents(dir.path() / "demo/QUIMBEL.COD"), "mine");
  // and with --force, all five are the default ones (the other file left alone).
  ASSERT_EQ(run_assets(dir, "defaults --force demo").status, 0);
  for (const char* name : default_names)
    EXPECT_EQ(contents(dir.path() / "demo" / name),
              contents(std::filesystem::path(QUIMBEL_BINARY_DIR "/data") / name))
        << name;
  EXPECT_EQ(contents(dir.path() / "demo/notes.txt"), "notes");
}

TEST(AssetsCli, NoOutputReplacesAnInputOrAnotherOutput) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Every input is there; each output names one of them, or another output, a second way.
  const Case cases[] = {
      {"sound encode song.wav song.wav", "song.wav: is the input song.wav"},
      {"sound encode song.wav in.txt song.wav in.txt ./song.wav",
       "./song.wav: is the input song.wav"},
      {"text encode in.txt ./in.txt", "./in.txt: is the input in.txt"},
      {"text decode in.COD sub/../in.COD", "sub/../in.COD: is the input in.COD"},
      {"font encode sheet.png link.png", "link.png: is the input sheet.png"},
      {"font render in.ttf hard.ttf", "hard.ttf: is the input in.ttf"},
      {"curve decode in.CRV link-to-link.csv", "link-to-link.csv: is the input in.CRV"},
      {"curve encode in.txt in.txt", "in.txt: is the input in.txt"},
      {"curve preview in.CRV in.PCM ./in.PCM", "./in.PCM: is the input in.PCM"},
      {"picture decode in.PCM in.PCM", "in.PCM: is the input in.PCM"},
      {"picture encode --preview in.png in.png out.PCM", "in.png: is the input in.png"},
      {"picture encode in.png out.PCM --preview=./in.png", "./in.png: is the input in.png"},
      {"picture encode --preview new.png in.png ./new.png",
       "new.png: is also the output ./new.png; each output needs a name of its own"},
      {"picture encode --preview dangling.png in.png new.png",
       "dangling.png: is also the output new.png"},
      {"pack demo demo/QUIMBEL.PCM", "demo/QUIMBEL.PCM: is the input demo/QUIMBEL.PCM"},
      {"pack demo demo/link.zip", "demo/link.zip: is the input demo/QUIMBEL.COD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const std::vector<std::string> inputs = {"song.wav", "in.txt", "in.COD", "sheet.png",
                                             "in.ttf",   "in.CRV", "in.PCM", "in.png"};
    for (const std::string& name : inputs) dir.write(name, "the input " + name);
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_directory(dir.path() / "demo");
    dir.write("demo/QUIMBEL.PCM", std::string("a picture file"));
    dir.write("demo/QUIMBEL.COD", std::string("a text file"));
    std::filesystem::create_symlink("sheet.png", dir.path() / "link.png");
    std::filesystem::create_hard_link(dir.path() / "in.ttf", dir.path() / "hard.ttf");
    std::filesystem::create_symlink("link-to-crv", dir.path() / "link-to-link.csv");
    std::filesystem::create_symlink("in.CRV", dir.path() / "link-to-crv");
    std::filesystem::create_symlink("new.png", dir.path() / "dangling.png");
    std::filesystem::create_symlink("QUIMBEL.COD", dir.path() / "demo/link.zip");
    const CommandResult r = run_assets(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& name : inputs)
      EXPECT_EQ(contents(dir.path() / name), "the input " + name);
    EXPECT_EQ(contents(dir.path() / "demo/QUIMBEL.PCM"), "a picture file");
    EXPECT_EQ(contents(dir.path() / "demo/QUIMBEL.COD"), "a text file");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.PCM"));
  }
  // A device takes any number of outputs.
  TempDir dir;
  dir.write("in.png", png_bytes(640, 100, 0));
  const CommandResult r = run_assets(dir, "picture encode --preview /dev/null in.png /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names_in(folder)) files[name] = contents(folder / name);
  return files;
}

const std::string assets_program = QUIMBEL_BINARY_DIR "/bin/quimbel-assets";

// Whether the job has begun converting: it holds a scratch file (or, as it once did, has
// made a scratch folder in `tmp`).
bool converting(pid_t job, const std::filesystem::path& tmp) {
  std::error_code ec;
  if (!std::filesystem::is_empty(tmp, ec)) return true;
  const std::string fds = "/proc/" + std::to_string(job) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(fds, ec))
    if (std::filesystem::read_symlink(e.path(), ec).string().find("quimbel-build") !=
        std::string::npos)
      return true;
  return false;
}

TEST(AssetsCli, AStopSignalMidBuildLeavesTheLastCompleteSetAndNothingElse) {
  // Given a folder built from its sources, and sources since changed to a picture that
  // takes a while to fit,
  TempDir dir;
  ASSERT_EQ(run_assets(dir, "new src").status, 0);
  ASSERT_EQ(run_assets(dir, "build src demo").status, 0);
  const auto built = folder_contents(dir.path() / "demo");
  std::filesystem::remove(dir.path() / "src/picture.png");
  dir.write("src/picture.png", noise_png());
  dir.write("src/text.txt", std::string("CHANGED"));
  std::filesystem::create_directory(dir.path() / "tmp");
  for (const char* watch : {"", "--watch"}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(watch) + " " + ::strsignal(signal));
      // when a stop signal comes while it converts,
      std::vector<std::string> args = {assets_program, "build", "src", "demo"};
      if (*watch) args.push_back(watch);
      const pid_t job = start_job(dir.str(), args, "", -1, {{"TMPDIR", dir.str() + "/tmp"}});
      bool started = false;
      for (int i = 0; i < 1000 && !(started = converting(job, dir.path() / "tmp")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(started);
      ::kill(-job, signal);
      // then the build ends by it, the folder holds the last complete set as it was, and
      // nothing is left in the temporary folder.
      const int status = wait_job_status(job, std::chrono::seconds(30));
      EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal)
          << status << ": " << contents(dir.path() / "stderr.txt");
      EXPECT_EQ(folder_contents(dir.path() / "demo"), built);
      EXPECT_EQ(names_in(dir.path() / "tmp"), std::vector<std::string>{});
    }
  }
}

TEST(AssetsCli, AStopSignalAtAnyMomentOfABuildLeavesOneCompleteSet) {
  // Given the two complete sets that two texts build,
  TempDir dir;
  ASSERT_EQ(run_assets(dir, "new src").status, 0);
  std::map<std::string, std::string> sets[2];
  for (int t = 0; t < 2; ++t) {
    dir.write("src/text.txt", std::string(t ? "SECOND" : "FIRST"));
    ASSERT_EQ(run_assets(dir, "build src demo").status, 0);
    sets[t] = folder_contents(dir.path() / "demo");
  }
  std::filesystem::create_directory(dir.path() / "tmp");
  // when Ctrl+C comes at moments spread over a build from one to the other, the folder holds
  // one set or the other, never a mix, never a file kept aside.
  int text = 1;
  for (int delay_us = 0; delay_us < 60'000; delay_us += 1'500) {
    SCOPED_TRACE(delay_us);
    text = 1 - text;
    dir.write("src/text.txt", std::string(text ? "SECOND" : "FIRST"));
    const pid_t job = start_job(dir.str(), {assets_program, "build", "src", "demo"}, "", -1,
                                {{"TMPDIR", dir.str() + "/tmp"}});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(-job, SIGINT);
    const int status = wait_job_status(job, std::chrono::seconds(30));
    EXPECT_NE(status, -1);
    const auto now = folder_contents(dir.path() / "demo");
    EXPECT_TRUE(now == sets[0] || now == sets[1])
        << ::testing::PrintToString(names_in(dir.path() / "demo"));
    EXPECT_EQ(names_in(dir.path() / "tmp"), std::vector<std::string>{});
    if (now != sets[text]) text = 1 - text;  // not built: the next build is to the other again
  }
}

TEST(AssetsCli, StopSignalsHeldWhilePlacingActOnceItIsDone) {
  TempDir dir;
  const std::string placed = dir.str() + "/placed";
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    std::filesystem::remove(placed);
    const pid_t child = ::fork();
    if (child == 0) {
      if (ignored) std::signal(SIGTERM, SIG_IGN);
      {
        io::StopSignalsHeld held;
        ::kill(::getpid(), SIGTERM);
        std::ofstream(placed) << "done";
      }
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The work under the hold is done; then the signal ends the process, unless ignored.
    EXPECT_EQ(contents(placed), "done");
    if (ignored)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
}

TEST(AssetsCli, EveryDecoderSaysWhenAFileHoldsMoreThanTheDemoReads) {
  // Given each default data file followed by zeros to ten bytes more than the demo reads,
  TempDir dir;
  const std::pair<const char*, std::size_t> reads[] = {{"QUIMBEL.COD", 4000},
                                                       {"QUIMBEL.CRV", 5692},
                                                       {"QUIMBEL.PCM", 3000},
                                                       {"QUIMBEL.FNT", 38160},
                                                       {"quimbel.snd", 216653}};
  for (const auto& [name, size] : reads) {
    std::string bytes = contents(std::filesystem::path(QUIMBEL_BINARY_DIR "/data") / name);
    ASSERT_LE(bytes.size(), size) << name;
    bytes.resize(size + 10, '\0');
    dir.write(name, bytes);
  }
  struct Case {
    const char* args;
    const char* warning;
  };
  const Case cases[] = {
      {"text decode QUIMBEL.COD out", "QUIMBEL.COD: bytes after the first 4,000 are never read"},
      {"curve decode QUIMBEL.CRV out", "QUIMBEL.CRV: bytes after the first 5,692 are never read"},
      {"curve check QUIMBEL.CRV", "QUIMBEL.CRV: bytes after the first 5,692 are never read"},
      {"curve preview QUIMBEL.CRV QUIMBEL.PCM out",
       "QUIMBEL.CRV: bytes after the first 5,692 are never read"},
      {"curve preview QUIMBEL.CRV QUIMBEL.PCM out",
       "QUIMBEL.PCM: bytes after the first 3,000 are never read"},
      {"picture decode QUIMBEL.PCM out", "QUIMBEL.PCM: bytes after the first 3,000 are never read"},
      {"font decode QUIMBEL.FNT out", "QUIMBEL.FNT: bytes after the first 38,160 are never read"},
      {"sound decode quimbel.snd out", "quimbel.snd: bytes after the first 216,653 are never read"},
  };
  // each decoder still decodes it, and says so.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = run_assets(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("warning: ") + c.warning), std::string::npos) << r.err;
  }
}

TEST(AssetsCli, AFifoAmongTheDataFilesIsRefusedNotWaitedOn) {
  // Given a data folder whose picture file is a FIFO that nothing writes,
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "demo");
  for (const char* name : default_names)
    std::filesystem::copy_file(std::filesystem::path(QUIMBEL_BINARY_DIR "/data") / name,
                               dir.path() / "demo" / name);
  std::filesystem::remove(dir.path() / "demo/QUIMBEL.PCM");
  ASSERT_EQ(::mkfifo((dir.path() / "demo/QUIMBEL.PCM").c_str(), 0644), 0);
  // pack refuses it at once, naming it.
  const pid_t job = start_job(dir.str(), {assets_program, "pack", "demo", "demo.zip"});
  EXPECT_EQ(wait_job(job, std::chrono::seconds(10)), 1);
  EXPECT_NE(contents(dir.path() / "stderr.txt").find("demo/QUIMBEL.PCM: a FIFO, not a file"),
            std::string::npos)
      << contents(dir.path() / "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "demo.zip"));
}

}  // namespace
}  // namespace quimbel::test

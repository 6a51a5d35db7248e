// The quimbel executable's command line, exit codes and failure message.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "host/options.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

// The arguments go in as one string, so callers put single quotes round a folder themselves. The
// folder to run in comes last here but first in run_command.
CommandResult run_quimbel(const std::string& args, const std::string& cwd) {
  return run_command(cwd, "quimbel", args);
}

TEST(CommandLine, MissingDataFilesExitOneAndNameTheFileAndFolder) {
  TempDir dir;
  const CommandResult r = run_quimbel("--dir '" + dir.str() + "' --headless --frames 0", dir.str());
  EXPECT_EQ(r.status, 1);
  // The folder exists and only the file is missing, hence "no such file"; a missing folder gets
  // its own wording in the next test.
  EXPECT_EQ(r.err, "quimbel: cannot open QUIMBEL.CRV in " + dir.str() + ": no such file\n");
}

TEST(CommandLine, WithoutDirAndWithoutACurveFileHereTheProgramsOwnDataIsUsed) {
  // From the build tree, the program's data folder is the build's data.
  TempDir empty;
  EXPECT_EQ(run_quimbel("--headless --frames 2", empty.str()).status, 0);

  // A copy of the program with no data folder beside it names the folder it looked in.
  TempDir prefix;
  std::filesystem::create_directory(prefix.path() / "bin");
  std::filesystem::copy_file(QUIMBEL_BINARY_DIR "/bin/quimbel", prefix.path() / "bin" / "quimbel");
  // popen hands back only standard output, so 2>&1 is what brings the error text into the pipe.
  // The copy is started by its full path while the working directory is the empty folder, so
  // neither place holds a curve file.
  const std::string command =
      "cd '" + empty.str() + "' && '" + prefix.str() + "/bin/quimbel' --headless --frames 2 2>&1";
  std::string output;
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // fgets takes at most 511 characters at a time; the pieces are joined, so a long line arrives
  // whole.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
  // pclose waits for the shell and returns its wait status, so it comes after the pipe is read to
  // its end, and WEXITSTATUS takes the exit code out.
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // For a program at PREFIX/bin/quimbel the data folder is PREFIX/share/quimbel. The test never
  // creates it, so the message says "no such folder".
  const std::string folder = prefix.str() + "/share/quimbel";
  EXPECT_EQ(output, "quimbel: cannot open QUIMBEL.CRV in " + folder +
                        ": no such folder\nquimbel: the working directory holds no curve file, so "
                        "the data folder " +
                        folder + " was used; --dir DIR names another\n");
}

TEST(CommandLine, EmptyStartupFilesRunToEsc) {
  TempDir dir;
  write_empty_startup_files(dir);
  EXPECT_EQ(run_quimbel("--headless --frames 3", dir.str()).status, 0);
  TempDir elsewhere;
  // An option's value may follow a space, as in "--frames 3" above, or an equals sign, as here.
  EXPECT_EQ(run_quimbel("--dir '" + dir.str() + "' --headless --frames=2", elsewhere.str()).status,
            0);
}

TEST(CommandLine, BadCommandLinesExitTwoWithAUsageLine) {
  TempDir dir;
  const char* bad[] = {"--headless",
                       "--frames",
                       "--frames x",
                       "--frames -1",
                       "--bogus",
                       "--shot 0:a.png",
                       "--shot 5",
                       "--headless --frames 1 --wav - --video -",
                       "--headless --frames 1 --shot 1:- --wav -",
                       "--headless --frames 1 --trace - --wav -",
                       "--inspect-shot 3:a.png",
                       "--headless --frames 3 --inspect-shot 0:a.png",
                       "--trace=",
                       "--watch --trace t.jsonl",
                       "--headless --frames 3 --start-frame 0",
                       "--frames 10 --start-frame 20",
                       "--headless --frames 10 --start-frame 20",
                       "--headless --frames 30 --start-frame 20 --shot 5:a.png",
                       "--headless --frames 30 --start-frame 20 --inspect-shot 19:a.png",
                       "--headless --frames 2 --anim a.bmp",
                       "--headless --frames 2 --anim a.apng.txt",
                       "--frames 2 --anim a.gif",
                       "--headless --anim-loop",
                       "--headless --anim a.gif --anim-loop --frames 5",
                       "--headless --anim a.gif --anim-loop --start-frame 3 --frames 2844",
                       "--headless --frames 2 --anim a.gif --anim-size 100x100"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const CommandResult r = run_quimbel(args, dir.str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: quimbel"), std::string::npos);
  }
  // The usage lines name every option there is, each with its argument.
  const std::string usage = run_quimbel("--bogus", dir.str()).err;
  for (const OptionSpec& option : option_table()) {
    std::string named = std::string("[") +
                        (option.short_name ? option.short_name + std::string("|") : "") +
                        option.name;
    if (option.argument) named += std::string(" ") + option.argument;
    EXPECT_NE(usage.find(named + "]"), std::string::npos) << named;
  }
}

// The status stays -1 unless the run ends with a normal exit, so it can't be mistaken for an exit
// code.
struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// quimbel with `env` ("NAME=value ..." for the shell) in `cwd`, its standard output kept.
Output run_with(const std::string& cwd, const std::string& env, const std::string& args) {
  // Both streams go to files in `cwd`, so that folder must be writable and its path free of single
  // quotes.
  const std::string out_path = cwd + "/stdout.txt";
  Output o;
  // The env program applies the settings to this one run and leaves the test's own environment
  // alone. Its options, such as -u, must stand before the first NAME=value.
  const std::string command = "cd '" + cwd + "' && env " + env +
                              " '" QUIMBEL_BINARY_DIR "/bin/quimbel' " + args + " >'" + out_path +
                              "' 2>'" + cwd + "/stderr.txt'";
  const int raw = std::system(command.c_str());
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Reads a file whole and then deletes it, so the folder is left as the run found it. An empty
  // file gives an empty string.
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    std::filesystem::remove(path);
    return text.str();
  };
  o.out = slurp(out_path);
  o.err = slurp(cwd + "/stderr.txt");
  return o;
}

TEST(CommandLine, TheManualListsTheOptionsAsHelpPrintsThem) {
  // Given --help's usage and option lines, which the option table makes,
  TempDir dir;
  const Output help = run_with(dir.str(), "", "--help");
  ASSERT_EQ(help.status, 0);
  const std::size_t options_end = help.out.find("\n\nThe data files");
  ASSERT_NE(options_end, std::string::npos);
  // the command line's page holds them as its first block, line for line.
  std::ifstream page(QUIMBEL_SOURCE_DIR "/docs/command-line.md");
  ASSERT_TRUE(page);
  std::string block;
  bool in_block = false;
  for (std::string line; std::getline(page, line);) {
    if (line == "```") {
      if (in_block) break;
      in_block = true;
    } else if (in_block) {
      block += line + "\n";
    }
  }
  EXPECT_EQ(block, help.out.substr(0, options_end + 1));
}

TEST(CommandLine, AWordIsTheDataFolderAndTheShortOptionsAreTheLongOnes) {
  TempDir data;
  write_empty_startup_files(data);
  TempDir elsewhere;
  EXPECT_EQ(run_quimbel("'" + data.str() + "' --headless --frames 2", elsewhere.str()).status, 0);
  // After "--", a folder whose name starts with "-".
  std::filesystem::create_directory(data.path() / "-x");
  for (const char* name : {"QUIMBEL.CRV", "QUIMBEL.FNT", "QUIMBEL.COD"})
    std::filesystem::copy_file(data.path() / name, data.path() / "-x" / name);
  // "-x" is a relative name, so this run starts in the folder that holds it.
  EXPECT_EQ(run_quimbel("--headless --frames 2 -- -x", data.str()).status, 0);
  const CommandResult two = run_quimbel("a b", elsewhere.str());
  EXPECT_EQ(two.status, 2);
  EXPECT_NE(two.err.find("one data folder at most: 'a' and 'b'"), std::string::npos) << two.err;

  // Help and version are compared by their standard output, which run_with keeps.
  const Output help = run_with(elsewhere.str(), "", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(run_with(elsewhere.str(), "", "-h").out, help.out);
  const Output version = run_with(elsewhere.str(), "", "-V");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, run_with(elsewhere.str(), "", "--version").out);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(version.out.rfind("quimbel ", 0), 0u) << version.out;
}

// A home and a configuration folder of its own, so the tester's settings play no part.
struct Home {
  TempDir dir;
  std::string config() const { return dir.str() + "/config"; }
  // The -u comes first because env takes its options before the assignments. The tester's own
  // pictures folder is dropped, and a caller can still append a new value for it.
  std::string env() const {
    return "-u XDG_PICTURES_DIR HOME='" + dir.str() + "' XDG_CONFIG_HOME='" + config() + "'";
  }
  std::string settings_file() const { return config() + "/quimbel/quimbel.conf"; }
  // Each call replaces the whole file. The temporary stream closes at the end of the statement, so
  // the text is on disk before the next run starts.
  void settings(const std::string& text) const {
    std::filesystem::create_directories(config() + "/quimbel");
    std::ofstream(settings_file()) << text;
  }
};

TEST(Settings, TheFileSetsWhatTheCommandLineDoesNotAndPrintSettingsWritesItsForm) {
  Home home;
  home.settings(
      "# mine\n\nscale = 3\nfullscreen = yes\n  volume=40  \r\nspeaker = line\n"
      "cone = small\ncapture-dir = ~/shots\n");
  const Output o = run_with(home.dir.str(), home.env(), "--print-settings --volume 70");
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string settings =
      "scale = 3\nfullscreen = yes\npresent = newest\nscale-mode = fit\nfilter = auto\nmute = no\n"
      "volume = 70\nmessages = yes\nspeaker = line\ncone = small\nvideo-size = auto\n"
      "video-rate = auto\n"
      "video-codec = auto\ncapture-dir = " +
      home.dir.str() + "/shots\n";
  EXPECT_EQ(o.out, "# the settings in effect: " + home.settings_file() +
                       ", then the command line\n" + settings);
  // What it prints, as the file, is the same settings.
  home.settings(o.out);
  EXPECT_EQ(run_with(home.dir.str(), home.env(), "--print-settings").out, o.out);

  // Without a file: the defaults, and the capture folder in the desktop's pictures folder
  // (xdg-user-dir answers the home folder for one that is not set, which means ~/Pictures).
  std::filesystem::remove(home.settings_file());
  EXPECT_NE(
      run_with(home.dir.str(), home.env(), "--print-settings")
          .out.find(
              "scale = auto\nfullscreen = no\npresent = newest\nscale-mode = fit\nfilter = auto\n"
              "mute = no\nvolume = 100\nmessages = yes\nspeaker = clean\ncone = none\n"
              "video-size = auto\n"
              "video-rate = auto\nvideo-codec = auto\ncapture-dir = " +
              home.dir.str() + "/Pictures/Quimbel\n"),
      std::string::npos);
  std::ofstream(home.config() + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_NE(run_with(home.dir.str(), home.env(), "--print-settings")
                .out.find("capture-dir = " + home.dir.str() + "/Bilder/Quimbel\n"),
            std::string::npos);
  std::filesystem::remove(home.config() + "/user-dirs.dirs");
  EXPECT_NE(
      run_with(home.dir.str(), home.env() + " XDG_PICTURES_DIR=/srv/pictures", "--print-settings")
          .out.find("capture-dir = /srv/pictures/Quimbel\n"),
      std::string::npos);
}

TEST(Settings, ABadLineIsOneLineNamingTheFileAndTheLine) {
  Home home;
  TempDir data;
  write_empty_startup_files(data);
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"scale 3", "expected 'name = value', not 'scale 3'"},
      {"headless = yes",
       "'headless' is not a setting (the settings are scale, fullscreen, present, scale-mode, "
       "filter, mute, volume, messages, speaker, cone, video-size, video-rate, video-codec, "
       "capture-dir)"},
      {"cone = big", "cone needs none or small, not 'big'"},
      {"scale-mode = whole", "scale-mode needs fit or integer, not 'whole'"},
      {"mute = quiet", "mute needs yes or no, not 'quiet'"},
      {"video-size = 321x200",
       "video-size needs auto or WIDTHxHEIGHT, even numbers from 320x200 to 7680x4320, not "
       "'321x200'"},
      {"video-codec = vp9", "video-codec needs auto, ffv1, h264 or h264-420, not 'vp9'"},
      {"volume = 101", "volume needs a whole number from 0 to 100, not '101'"},
      {"fullscreen = maybe", "fullscreen needs yes or no, not 'maybe'"},
      {"filter =", "filter needs auto, nearest or sharp-bilinear, not ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home.settings(std::string("volume = 50\n") + c.line + "\n");
    // The file counts for headless runs too (the speaker is a setting).
    const Output o =
        run_with(home.dir.str(), home.env(), "--dir '" + data.str() + "' --headless --frames 1");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "quimbel: " + home.settings_file() + ":2: " + c.error + "\n");
    // Help needs no settings.
    EXPECT_EQ(run_with(home.dir.str(), home.env(), "--help").status, 0);
  }
  std::filesystem::remove(home.settings_file());
  std::filesystem::create_directory(home.settings_file());
  const Output o = run_with(home.dir.str(), home.env(), "--print-settings");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "quimbel: cannot read " + home.settings_file() + ": Is a directory\n");
}

TEST(Settings, AByteOrderMarkAndCommentsAfterValuesAreRead) {
  Home home;
  // A '#' that starts a word is a comment; one inside a word is part of the value.
  home.settings(
      "\xEF\xBB\xBFscale = 3  # the desk's monitor\nvolume = 40\t# quieter\n"
      "speaker = line #raw\ncapture-dir = ~/take#2\n");
  const Output o = run_with(home.dir.str(), home.env(), "--print-settings");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("scale = 3\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("volume = 40\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("speaker = line\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("capture-dir = " + home.dir.str() + "/take#2\n"), std::string::npos)
      << o.out;
}

TEST(Settings, TheFilmsSettingsMuteAndWindowedReadBackAsTheyWereWritten) {
  Home home;
  const struct {
    const char* line;
    const char* printed;
  } cases[] = {
      {"video-rate = 59.94", "video-rate = 59.94"},
      {"video-rate = 60000/1001", "video-rate = 60000/1001"},
      {"video-rate = 2997/50", "video-rate = 59.94"},
      {"video-rate = 23.976", "video-rate = 23.976"},
      {"video-rate = 50", "video-rate = 50"},
      {"video-rate = auto", "video-rate = auto"},
      {"video-size = 1600x1200", "video-size = 1600x1200"},
      {"video-size = auto", "video-size = auto"},
      {"video-codec = h264-420", "video-codec = h264-420"},
      {"video-codec = ffv1", "video-codec = ffv1"},
      {"mute = yes", "mute = yes"},
      {"mute = no", "mute = no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home.settings(std::string(c.line) + "\n");
    const Output o = run_with(home.dir.str(), home.env(), "--print-settings");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(std::string("\n") + c.printed + "\n"), std::string::npos) << o.out;
  }
  // auto on the command line undoes the file's size; --windowed undoes its full screen.
  home.settings("video-size = 1600x1200\nfullscreen = yes\n");
  const Output o = run_with(home.dir.str(), home.env(), "--print-settings --video-size auto");
  EXPECT_NE(o.out.find("\nvideo-size = auto\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nfullscreen = yes\n"), std::string::npos) << o.out;
  EXPECT_NE(run_with(home.dir.str(), home.env(), "--print-settings --windowed")
                .out.find("\nfullscreen = no\n"),
            std::string::npos);
  EXPECT_NE(run_with(home.dir.str(), home.env(), "--print-settings --windowed --fullscreen")
                .out.find("\nfullscreen = yes\n"),
            std::string::npos);
}

TEST(Settings, ASettingOnTwoLinesWarnsNamingBothAndTheLaterCounts) {
  Home home;
  home.settings("volume = 40\nscale = 2\n# quieter\nvolume = 30\nvolume=20\n");
  const Output o = run_with(home.dir.str(), home.env(), "--print-settings");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\nvolume = 20\n"), std::string::npos) << o.out;
  const std::string file = home.settings_file();
  EXPECT_EQ(o.err,
            "quimbel: " + file + ":4: volume is set on line 1 too; this later line counts\n" +
                "quimbel: " + file + ":5: volume is set on line 4 too; this later line counts\n");
  home.settings("volume = 40\nscale = 2\n");
  EXPECT_EQ(run_with(home.dir.str(), home.env(), "--print-settings").err, "");
}

TEST(Settings, WriteSettingsWritesAFileThatReadsBackWithAMeaningAboveEachSetting) {
  Home home;
  home.settings("volume = 40\nvideo-codec = h264-420\nmessages = no\n");
  const std::string written = home.dir.str() + "/mine.conf";
  std::ofstream(written) << "an older file\n";
  const Output w =
      run_with(home.dir.str(), home.env(), "--write-settings '" + written + "' --scale 3");
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "");
  std::ifstream in(written);
  std::stringstream text;
  text << in.rdbuf();
  // Each setting comes after a blank line and its comment; the help's second line is a
  // comment line too.
  EXPECT_NE(
      text.str().find("\n\n# sound volume in percent at the start (default 100)\nvolume = 40\n"),
      std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("\n# newest (default): the newest frame due at each display refresh;\n"
                            "# emulated: each frame when it ends, for variable-refresh displays\n"
                            "present = newest\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("\n\n# short messages over the picture: paused, muted, the volume, a\n"
                            "# recording and its time, a shot, a failed capture (default yes)\n"
                            "messages = no\n"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("an older file"), std::string::npos);
  // As the settings file, it is the settings it was written from.
  const std::string printed =
      run_with(home.dir.str(), home.env(), "--print-settings --scale 3").out;
  home.settings(text.str());
  const Output again = run_with(home.dir.str(), home.env(), "--print-settings");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, printed);
  // Standard output too; a folder that is not there is one line and status 4.
  EXPECT_EQ(run_with(home.dir.str(), home.env(), "--write-settings -").out, text.str());
  const Output bad =
      run_with(home.dir.str(), home.env(), "--write-settings '" + home.dir.str() + "/no/x.conf'");
  EXPECT_EQ(bad.status, 4);
  EXPECT_EQ(bad.err.rfind("quimbel: cannot write " + home.dir.str() + "/no/x.conf: ", 0), 0u)
      << bad.err;
}

TEST(CommandLine, TheWindowsOptionsAreRefusedHeadlessButTheirSettingsAreNot) {
  TempDir data;
  write_empty_startup_files(data);
  const char* refused[] = {"--fullscreen", "--windowed",       "--scale 2",
                           "--scale auto", "--inspect",        "--capture-dir x",
                           "--mute",       "--present newest", "--filter nearest",
                           "--volume 50",  "--stats",          "--scale-mode integer"};
  for (const char* option : refused) {
    SCOPED_TRACE(option);
    const CommandResult r = run_quimbel(std::string("--headless --frames 1 ") + option, data.str());
    EXPECT_EQ(r.status, 2);
    const std::string name = std::string(option).substr(0, std::string(option).find(' '));
    EXPECT_EQ(r.err.rfind("quimbel: " + name + " is for the window; a headless run has none\n", 0),
              0u)
        << r.err;
  }
  // Given in the settings file, they are the window's and a headless run goes on.
  Home home;
  home.settings("fullscreen = yes\nmute = yes\nscale = 2\nvolume = 10\ncapture-dir = /nowhere\n");
  const Output o =
      run_with(home.dir.str(), home.env(), "--dir '" + data.str() + "' --headless --frames 1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

TEST(Settings, AFifoIsRefusedAtOnceAndAFolderThatCannotBeLookedInIsNoSettings) {
  // Given a FIFO under the settings file's name, with nobody writing to it,
  Home home;
  std::filesystem::create_directories(home.config() + "/quimbel");
  ASSERT_EQ(::mkfifo(home.settings_file().c_str(), 0666), 0);
  // the player says what it is at once, rather than waiting for a writer.
  const Output fifo = run_with(home.dir.str(), home.env() + " timeout 10", "--print-settings");
  EXPECT_EQ(fifo.status, 2);
  EXPECT_EQ(fifo.err, "quimbel: cannot read " + home.settings_file() + ": a FIFO, not a file\n");
  // Given a configuration folder that cannot be looked in (by a user who is not the
  // superuser, whom permissions do not stop),
  std::filesystem::remove(home.settings_file());
  std::filesystem::permissions(home.config() + "/quimbel", std::filesystem::perms::none);
  const std::string as_user =
      ::geteuid() == 0 ? " setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const Output locked = run_with(home.dir.str(), home.env() + as_user, "--print-settings");
  // there is no settings file to read: the defaults, and a warning.
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(locked.err, "quimbel: cannot look in " + home.config() +
                            "/quimbel for the settings file: Permission denied; going on "
                            "without it\n");
  EXPECT_NE(locked.out.find("volume = 100\n"), std::string::npos) << locked.out;
  std::filesystem::permissions(home.config() + "/quimbel", std::filesystem::perms::owner_all);
}

TEST(CommandLine, TheFileReadOfSeveralSpellingsIsNamedAndAFailedOpenSaysWhy) {
  // Given the start-up files with a second spelling of the curve's name,
  TempDir dir;
  write_empty_startup_files(dir);
  // This needs a file system that tells upper from lower case; elsewhere the write would replace
  // QUIMBEL.CRV.
  dir.write("quimbel.crv", std::string("x"));
  // the run says which one it read and which it passed over.
  CommandResult r = run_quimbel("--headless --frames 2", dir.str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quimbel: several files answer to QUIMBEL.CRV: using QUIMBEL.CRV, passing over "
            "quimbel.crv\n");
  // Given a FIFO under the curve's name, the start fails at once and says what it is.
  std::filesystem::remove(dir.path() / "QUIMBEL.CRV");
  // Both spellings must go, or a regular file would still answer to the name.
  std::filesystem::remove(dir.path() / "quimbel.crv");
  // Opening a FIFO to read normally waits for a writer, and none ever comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "QUIMBEL.CRV").c_str(), 0666), 0);
  r = run_quimbel("--dir '" + dir.str() + "' --headless --frames 2", dir.str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quimbel: cannot open QUIMBEL.CRV in " + dir.str() + ": a FIFO, not a file\n");
}

TEST(CommandLine, TwoOutputsIntoOneFileAreRefusedBeforeTheRun) {
  const struct {
    const char* outputs;
    const char* error;
  } cases[] = {
      {"--video a.mkv --wav a.mkv", "--wav a.mkv and --video a.mkv are the same file"},
      {"--shot 5:x --inspect-shot 5:x", "--shot 5:x and --inspect-shot 5:x are the same file"},
      {"--shot 2:x --shot 3:./x", "--shot 2:x and --shot 3:./x are the same file"},
      // Through a link to a file that is there, and one to a name not taken yet.
      {"--wav link --trace old", "--trace old and --wav link are the same file"},
      {"--wav dangling --trace real/new", "--trace real/new and --wav dangling are the same file"},
      {"--trace sub/../a --wav a", "--trace sub/../a and --wav a are the same file"},
      // Standard output, under each of its names.
      {"--wav - --trace /dev/stdout", "--trace /dev/stdout and --wav - are both standard output"},
      {"--wav /proc/self/fd/1 --trace -", "--trace - and --wav /proc/self/fd/1 are both standard"},
      {"--wav /dev/fd/1 --shot 1:stdout.txt", "--wav /dev/fd/1 and --shot 1:stdout.txt are both"},
      // A data file the run reads.
      {"--wav QUIMBEL.CRV",
       "--wav QUIMBEL.CRV is the data file ./QUIMBEL.CRV, which the run reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs);
    Home home;
    TempDir dir;
    write_empty_startup_files(dir);
    dir.write("old", std::string("old"));
    dir.write("a.mkv", std::string("film"));
    std::filesystem::create_directories(dir.path() / "real");
    std::filesystem::create_directories(dir.path() / "sub");
    std::filesystem::create_symlink("old", dir.path() / "link");
    std::filesystem::create_symlink("real/new", dir.path() / "dangling");
    const Output o =
        run_with(dir.str(), home.env(), std::string("--headless --frames 3 ") + c.outputs);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(std::string("quimbel: ") + c.error, 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // Nothing was written: the run never started.
    EXPECT_EQ(o.out, "");
    std::ifstream old(dir.path() / "old");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
    std::ifstream film(dir.path() / "a.mkv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(film), {}), "film");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "real/new"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "QUIMBEL.CRV"), 0u);
  }
  // Standard output into a pipe is one file under its names too.
  TempDir dir;
  write_empty_startup_files(dir);
  const std::string command = "cd '" + dir.str() +
                              "' && { '" QUIMBEL_BINARY_DIR
                              "/bin/quimbel' --headless --frames 3 --wav - --trace /dev/stdout "
                              "2>err.txt; echo $? >status; } | cat >piped";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream status(dir.path() / "status");
  int code = -1;
  status >> code;
  EXPECT_EQ(code, 2);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "piped"), 0u);
  // Outputs apart, and /dev/null, which keeps nothing, for two: the run goes ahead.
  for (const char* outputs : {"--wav a.wav --trace b.jsonl --shot 1:c.png --shot 2:d.png",
                              "--wav /dev/null --trace /dev/null"}) {
    SCOPED_TRACE(outputs);
    TempDir apart;
    write_empty_startup_files(apart);
    EXPECT_EQ(run_quimbel(std::string("--headless --frames 3 ") + outputs, apart.str()).status, 0);
  }
}

}  // namespace
}  // namespace quimbel::test

// The quimbel executable's command line, exit codes and failure message.
#include <string>

#include "host/options.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

CommandResult run_quimbel(const std::string& args, const std::string& cwd) {
  return run_command(cwd, "quimbel", args);
}

TEST(CommandLine, MissingDataFilesExitOneAndNameTheFileAndFolder) {
  TempDir dir;
  const CommandResult r = run_quimbel("--dir '" + dir.str() + "' --headless --frames 0", dir.str());
  EXPECT_EQ(r.status, 1);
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
  const std::string command =
      "cd '" + empty.str() + "' && '" + prefix.str() + "/bin/quimbel' --headless --frames 2 2>&1";
  std::string output;
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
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
                       "--headless --frames 1 --shot 1:- --wav -"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const CommandResult r = run_quimbel(args, dir.str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: quimbel"), std::string::npos);
  }
  // The usage lines name every option there is, each with its argument.
  const std::string usage = run_quimbel("--bogus", dir.str()).err;
  for (const OptionSpec& option : option_table()) {
    std::string named = std::string("[") + option.name;
    if (option.argument) named += std::string(" ") + option.argument;
    EXPECT_NE(usage.find(named + "]"), std::string::npos) << named;
  }
  EXPECT_EQ(run_quimbel("--help", dir.str()).status, 0);
  EXPECT_EQ(run_quimbel("--version", dir.str()).status, 0);
}

TEST(CommandLine, TheFileReadOfSeveralSpellingsIsNamedAndAFailedOpenSaysWhy) {
  // Given the start-up files with a second spelling of the curve's name,
  TempDir dir;
  write_empty_startup_files(dir);
  dir.write("quimbel.crv", std::string("x"));
  // the run says which one it read and which it passed over.
  CommandResult r = run_quimbel("--headless --frames 2", dir.str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "quimbel: several files answer to QUIMBEL.CRV: using QUIMBEL.CRV, passing over "
            "quimbel.crv\n");
  // Given a FIFO under the curve's name, the start fails at once and says what it is.
  std::filesystem::remove(dir.path() / "QUIMBEL.CRV");
  std::filesystem::remove(dir.path() / "quimbel.crv");
  ASSERT_EQ(::mkfifo((dir.path() / "QUIMBEL.CRV").c_str(), 0666), 0);
  r = run_quimbel("--dir '" + dir.str() + "' --headless --frames 2", dir.str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quimbel: cannot open QUIMBEL.CRV in " + dir.str() + ": a FIFO, not a file\n");
}

}  // namespace
}  // namespace quimbel::test

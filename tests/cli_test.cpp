// The quimbel executable's command line, exit codes and failure message.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace quimbel::test {
namespace {

struct Result {
  int status = -1;
  std::string output;  // stdout and stderr together
};

Result run_quimbel(const std::string& args, const std::string& cwd) {
  const std::string command =
      "cd '" + cwd + "' && '" QUIMBEL_BINARY_DIR "/bin/quimbel' " + args + " 2>&1";
  Result r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) r.output += buffer;
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CommandLine, MissingDataFilesExitOneAndNameTheFileAndFolder) {
  TempDir dir;
  const Result r = run_quimbel("--headless --frames 0", dir.str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "quimbel: cannot open QUIMBEL.CRV in " + dir.str() + ": no such file\n");
}

TEST(CommandLine, EmptyStartupFilesRunToEsc) {
  TempDir dir;
  write_empty_startup_files(dir);
  EXPECT_EQ(run_quimbel("--headless --frames 3", dir.str()).status, 0);
  EXPECT_EQ(run_quimbel("--dir '" + dir.str() + "' --headless --frames=2", "/").status, 0);
}

TEST(CommandLine, BadCommandLinesExitTwoWithAUsageLine) {
  TempDir dir;
  const char* bad[] = {"--headless", "--frames",       "--frames x", "--frames -1",
                       "--bogus",    "--shot 0:a.png", "--shot 5"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const Result r = run_quimbel(args, dir.str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: quimbel"), std::string::npos);
  }
  EXPECT_EQ(run_quimbel("--help", dir.str()).status, 0);
  EXPECT_EQ(run_quimbel("--version", dir.str()).status, 0);
}

}  // namespace
}  // namespace quimbel::test

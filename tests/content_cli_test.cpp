// The quimbel-content command line: exit status, one-line errors that name the file, and no
// half-written output after a failure.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace quimbel::test {
namespace {

CommandResult run_content(const TempDir& dir, const std::string& args) {
  return run_command(dir.str(), "quimbel-content", args);
}

TEST(ContentCli, BadCommandLinesFailWithOneLineNamingTheProblem) {
  struct Case {
    const char* args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"", 2, "usage: quimbel-content"},
      {"picture", 2, "usage: quimbel-content"},
      {"poster out.png", 1, "unknown command 'poster'"},
      {"curve missing/out.csv", 1, "cannot write missing/out.csv: No such file or directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const CommandResult r = run_content(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

TEST(ContentCli, WritesTheSourceUnderItsNameAndNothingElse) {
  // Given an empty folder, when the curve is written there,
  TempDir dir;
  ASSERT_EQ(run_content(dir, "curve c.csv").status, 0);
  // then the folder holds the curve and no temporary file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name, "c.csv");
    ++files;
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace quimbel::test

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

struct CliResult {
  int status = -1;
  std::string err;
};

CliResult run_content(const TempDir& dir, const std::string& args) {
  const std::string err_path = dir.str() + "/stderr.txt";
  const std::string command = "cd '" + dir.str() +
                              "' && '" QUIMBEL_BINARY_DIR "/bin/quimbel-content' " + args +
                              " >/dev/null 2>'" + err_path + "'";
  const int raw = std::system(command.c_str());
  CliResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream f(err_path);
  std::stringstream s;
  s << f.rdbuf();
  r.err = s.str();
  return r;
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
      {"curve missing/out.csv", 1, "missing/out.csv.part: cannot create"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const CliResult r = run_content(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

TEST(ContentCli, WritesTheSourceUnderItsNameAndNothingElse) {
  // Given an empty folder, when the curve is written there,
  TempDir dir;
  ASSERT_EQ(run_content(dir, "curve c.csv").status, 0);
  // then the folder holds the curve (and the captured stderr), no temporary file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "c.csv" || name == "stderr.txt") << name;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace quimbel::test

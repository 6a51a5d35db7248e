// The capture folder's numbering: after the highest capture there, whatever is missing below.
#include "host/outputs/capture_folder.h"

#include <string>
#include <vector>

#include "test_support.h"

namespace quimbel::test {
namespace {

TEST(CaptureFolder, NumbersGoOnAfterTheHighestCaptureThereOrBeingWritten) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> busy;
    const char* next;
  } cases[] = {
      {"an empty folder", {}, {}, "quimbel-0001"},
      {"after the highest, not in the gap",
       {"quimbel-0001.png", "quimbel-0001-1600x1200.png", "quimbel-0005.mkv"},
       {},
       "quimbel-0006"},
      {"a looping picture counts", {"quimbel-0007.gif"}, {}, "quimbel-0008"},
      {"a recording going counts", {"quimbel-0002.wav"}, {"quimbel-0004"}, "quimbel-0005"},
      {"other files do not count",
       {"quimbel-12.png", "quimbel-0099.txt", "holiday-0500.png", "quimbel-0003-copy.png"},
       {},
       "quimbel-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& f : c.files) dir.write(f, "x");
    std::string stem, error;
    ASSERT_TRUE(next_capture_stem(dir.str(), c.busy, stem, error)) << error;
    EXPECT_EQ(stem, c.next);
  }
  TempDir full;
  full.write("quimbel-9999.wav", "x");
  std::string stem, error;
  EXPECT_FALSE(next_capture_stem(full.str(), {}, stem, error));
  EXPECT_NE(error.find("quimbel-9999 is taken"), std::string::npos) << error;
}

}  // namespace
}  // namespace quimbel::test

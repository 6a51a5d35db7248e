// The WAV writer at the 32-bit sizes' limit, with real files, a pipe and standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/outputs/wav.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

// The most samples a WAV file's 32-bit data size can count: 4 GB less the header's 36 bytes.
constexpr std::uint64_t most_samples = (0xFFFFFFFFull - 36) / 2;

TEST(WavWriter, AStreamGoesOnPastTheLimitOfAFileThatCanGoBack) {
  // Given a WAV written into a pipe, as far as a file's sizes could count,
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string taken;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
      taken.append(chunk, static_cast<std::size_t>(n));
  });
  WavWriter w;
  ASSERT_TRUE(wav_open(w, "/proc/self/fd/" + std::to_string(ends[1]), 48000)) << w.error;
  ::close(ends[1]);
  EXPECT_FALSE(w.file.seekable);
  w.samples = most_samples - 10;  // as if that much had gone before
  // when more samples come than a file could hold,
  const std::vector<std::int16_t> samples(100, 0x1234);
  EXPECT_TRUE(wav_write(w, samples.data(), samples.size())) << w.error;
  EXPECT_TRUE(wav_finish(w)) << w.error;
  reader.join();
  ::close(ends[0]);
  // then they all went on, after the header that says "read to the end".
  ASSERT_EQ(taken.size(), 44u + 200u);
  EXPECT_EQ(taken.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(taken.substr(40, 4), std::string(4, '\xFF'));
  EXPECT_EQ(taken.substr(44, 2), "\x34\x12");
}

TEST(WavWriter, AFileThatCanGoBackStopsAtItsLimitNamingTheFile) {
  TempDir dir;
  const std::string file = dir.str() + "/out.wav";
  // Standard output that is a file can go back too; its name in the message is its own.
  const int saved = ::dup(STDOUT_FILENO);
  const int redirected = ::open((dir.str() + "/stdout").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(redirected, 0);
  ::dup2(redirected, STDOUT_FILENO);
  ::close(redirected);
  const struct {
    std::string path;
    std::string named;
  } cases[] = {{file, file}, {"-", "standard output"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WavWriter w;
    ASSERT_TRUE(wav_open(w, c.path, 48000)) << w.error;
    EXPECT_TRUE(w.file.seekable);
    w.samples = most_samples - 10;
    const std::vector<std::int16_t> samples(10, 1);
    EXPECT_TRUE(wav_write(w, samples.data(), samples.size())) << w.error;
    EXPECT_FALSE(wav_write(w, samples.data(), 1));
    EXPECT_EQ(w.error, "cannot write " + c.named + ": too long for a WAV file (4 GB)");
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Nothing was put in place.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quimbel::test

// The player's command line: any words (the input split at zero bytes) as its arguments.
// Parsing either fills the options or gives an error; it never reads past argv.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words{"quimbel"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  quimbel::Options options;
  std::string error;
  // A refusal always says why, on one line (unless it quotes a word that holds a line break).
  const bool quotes_a_break = std::find(data, data + size, '\n') != data + size;
  if (!quimbel::parse_options(static_cast<int>(words.size()), argv.data(), options, error) &&
      (error.empty() || (!quotes_a_break && error.find('\n') != std::string::npos)))
    __builtin_trap();
  return 0;
}

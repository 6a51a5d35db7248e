// The settings file: any bytes as its text. Reading either applies the settings or gives one
// line naming the file and the line; it never reads past the text.
#include <cstdint>
#include <string>

#include "host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quimbel::Options options;
  std::string error;
  if (!quimbel::parse_settings(text, "quimbel.conf", options, error) &&
      error.rfind("quimbel.conf:", 0) != 0)
    __builtin_trap();
  return 0;
}

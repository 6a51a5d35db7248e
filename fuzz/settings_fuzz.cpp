// The build's settings file: any bytes as quimbel-build.ini, read and each flag's value asked.
#include <string_view>

#include "tools/assets/build_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quimbel::assets;
  try {
    const Settings settings =
        parse_settings(std::string_view(reinterpret_cast<const char*>(data), size), "in.ini");
    for (const auto& [section, keys] : settings.sections) {
      for (const auto& [key, setting] : keys) {
        try {
          flag_value(settings, section, key);
        } catch (const InputError&) {
        }
      }
    }
  } catch (const InputError&) {
  }
  return 0;
}

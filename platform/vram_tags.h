// Who wrote each byte of display memory, for a host that asks (the pixel explanation). The
// program says what its next display writes carry (vram_source, pc.h), and each byte written
// then takes that, with the count of the writes made since, in every plane the write reaches
// (the map mask gates every write mode). The words are the program's own; the machine only
// stores them.
//
// Kept beside the machine, not in its state, and only while a host has asked
// (machine_tag_vram_writes): then every display write goes byte by byte through the slow
// path, which makes the same bus writes at the same times, so the run is the same.
#pragma once

#include <array>
#include <cstdint>

namespace quimbel {

struct VramTag {
  std::uint32_t source = 0;  // 0: nothing has written the byte since the mode set cleared it
  std::uint16_t detail = 0;
  std::uint16_t write = 0;  // this write's count since the source was said, from 0
};

struct VramTags {
  VramTag current;
  std::array<std::array<VramTag, 0x10000>, 4> planes{};  // plane p's byte at each offset
};

inline void vram_tags_declare(VramTags& tags, std::uint32_t source, std::uint16_t detail) {
  tags.current = {source, detail, 0};
}

inline void vram_tags_write(VramTags& tags, unsigned map_mask, std::uint16_t offset) {
  for (unsigned p = 0; p < 4; ++p) {
    if (map_mask & (1u << p)) tags.planes[p][offset] = tags.current;
  }
  ++tags.current.write;
}

inline void vram_tags_clear(VramTags& tags) {
  for (auto& plane : tags.planes) plane.fill(VramTag{});
}

}  // namespace quimbel

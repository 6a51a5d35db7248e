#include "demo/picture.h"

#include <algorithm>

#include "demo/write_source.h"
#include "platform/pc.h"

namespace quimbel {

void load_picture(Machine& m, PictureLoader& pic, std::uint16_t plane_count,
                  std::uint16_t plane_size, std::uint16_t read_size, const char* file_name,
                  std::uint16_t start_offset) {
  // Read-only access: the loader never writes the file, and a write-protected picture must
  // still load.
  const DosResult opened = dos_open(m, file_name, access_read_only);
  pic.picture_handle = opened.value;
  pic.plane_count = plane_count;
  pic.plane_size = plane_size;
  pic.read_size = std::min<std::uint16_t>(read_size, picture_buffer_size);
  pic.video_start = start_offset;
  out8(m, 0x3C4, 0x02);
  out8(m, 0x3C5, 0x01);
  pic.plane_mask = 1;

  // The decoder takes only bytes the read delivered; a missing file delivers none. When the
  // tokens run out, the planes not yet finished keep what display memory held.
  std::size_t delivered = 0;
  if (!opened.carry) {
    const DosResult read = dos_read(m, pic.picture_handle, pic.read_size, pic.picture_buffer);
    if (!read.carry) delivered = read.value;
  }

  std::size_t in = 0;
  bool exhausted = false;
  const auto plane_end = static_cast<std::uint16_t>(pic.video_start + pic.plane_size - 2);
  for (std::uint16_t plane = 0; plane < pic.plane_count; ++plane) {
    std::uint16_t out = pic.video_start;
    while (!exhausted) {
      if (in + 2 > delivered) {
        exhausted = true;
        break;
      }
      const std::uint8_t a = pic.picture_buffer[in];
      const std::uint8_t b = pic.picture_buffer[in + 1];
      in += 2;
      if (a != b) {
        vram_source(m, picture_token_source(static_cast<std::uint16_t>(in - 2), false));
        vram_write(m, out, a);
        vram_write(m, static_cast<std::uint16_t>(out + 1), b);
        out = static_cast<std::uint16_t>(out + 2);
      } else {
        if (in + 1 > delivered) {
          exhausted = true;
          break;
        }
        const std::uint8_t n = pic.picture_buffer[in++];
        vram_source(m, picture_token_source(static_cast<std::uint16_t>(in - 3), true));
        for (std::uint8_t k = 0; k < n; ++k) vram_write(m, static_cast<std::uint16_t>(out + k), a);
        out = static_cast<std::uint16_t>(out + n);
      }
      if (out >= plane_end) break;
    }
    // Past the end of the tokens the planes keep what they held, but the mask still steps
    // through them, so the loader always leaves the same state behind.
    out8(m, 0x3C4, 0x02);
    pic.plane_mask = static_cast<std::uint8_t>(pic.plane_mask << 1);
    out8(m, 0x3C5, pic.plane_mask);
  }
}

}  // namespace quimbel

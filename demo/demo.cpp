#include "demo/demo.h"

#include <span>

#include "demo/screen.h"
#include "platform/pc.h"

namespace quimbel {
namespace {

// One open for reading and one read of the buffer's whole size; a short file is fine.
void load_or_fail(Machine& m, const char* name, std::span<std::uint8_t> buffer) {
  const DosResult opened = dos_open(m, name, access_read_only);
  if (opened.carry) fail_exit(m);
  const DosResult read =
      dos_read(m, opened.value, static_cast<std::uint16_t>(buffer.size()), buffer);
  if (read.carry) fail_exit(m);
}

}  // namespace

void fail_exit(Machine& m) {
  bios_teletype(m, '\a');
  bios_set_mode(m, 0x03);
  dos_terminate(m, demo_exit_start_failed);
}

void demo_main(Machine& m, Demo& demo) {
  // Display memory is always addressed through the A000h window (vram_read/vram_write), so
  // there is no destination segment to set up.
  load_or_fail(m, curve_file_name, demo.path.path_points);
  load_or_fail(m, font_file_name, demo.text.font_planes);
  load_or_fail(m, text_file_name, demo.text.text_buffer);
  unscramble_text(demo.text);

  screen_setup(m);
  load_picture(m, demo.picture, picture_plane_count, picture_plane_size, picture_read_size,
               picture_file_name, picture_video_start);
  for (int n = dot_count; n >= 1; --n) dot_init(m, demo.dots, n);
  split_setup(m);
  sound_control(m, demo.sound, sound_start_mode);

  demo_frame_loop(m, demo);
}

bool demo_frame(Machine& m, Demo& demo) {
  sti(m);
  path_step(m, demo.path);
  scroller_step(m, demo.text);
  dots_step(m, demo.dots);
  // The keyboard interrupt is masked while sound runs, so the loop reads the
  // controller's data port itself, once a frame.
  return in8(m, 0x60) != esc_make_code;
}

void demo_frame_loop(Machine& m, Demo& demo) {
  do {
    // Between two frames the loop keeps nothing of its own: the Demo and the machine are
    // the whole program.
    program_checkpoint(m);
  } while (demo_frame(m, demo));

  sound_control(m, demo.sound, sound_stop_mode);
  bios_set_mode(m, 0x03);
  dos_terminate(m, demo_exit_ok);
}

void demo_entry(Machine& m, void* context) {
  demo_main(m, *static_cast<Demo*>(context));
}

void demo_resume_entry(Machine& m, void* context) {
  demo_frame_loop(m, *static_cast<Demo*>(context));
}

}  // namespace quimbel

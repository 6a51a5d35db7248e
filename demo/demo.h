// The demo program: start-up, frame loop and shutdown, entered as a DOS program would be.
//
// Every module's data lives in one Demo, whose members keep their initial values until the
// program runs; the host provides it (the demo itself allocates nothing).
#pragma once

#include "demo/dots.h"
#include "demo/path_scroller.h"
#include "demo/picture.h"
#include "demo/sample_player.h"
#include "demo/text_scroller.h"
#include "platform/machine.h"

namespace quimbel {

struct Demo {
  PathScroller path;
  TextScroller text;
  PictureLoader picture;
  Dots dots;
  SamplePlayer sound;
};

inline constexpr std::uint8_t esc_make_code = 0x01;

// The exit codes the program hands to DOS function 4Ch.
inline constexpr std::uint8_t demo_exit_ok = 0;            // after Esc
inline constexpr std::uint8_t demo_exit_start_failed = 1;  // a start-up file could not be loaded

// The program's entry point; it ends through DOS function 4Ch and does not return.
[[noreturn]] void demo_main(Machine& m, Demo& demo);

// One pass of the frame loop: the path step (which waits for the retrace), the text scroller,
// the dots, and a look at the keyboard. False once Esc has been read.
bool demo_frame(Machine& m, Demo& demo);

// The frame loop, then the shutdown: the sound stopped, text mode, exit. Each pass begins at a
// checkpoint (program_checkpoint), where the program can be resumed from a saved machine and
// Demo alone.
[[noreturn]] void demo_frame_loop(Machine& m, Demo& demo);

// Sounds the bell, returns to text mode and terminates with demo_exit_start_failed.
[[noreturn]] void fail_exit(Machine& m);

// For machine_run: `context` is the Demo.
void demo_entry(Machine& m, void* context);
// For machine_resume, from a state saved at a checkpoint of the frame loop: `context` is the
// Demo as saved there.
void demo_resume_entry(Machine& m, void* context);

}  // namespace quimbel

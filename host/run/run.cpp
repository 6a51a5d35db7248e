#include "host/run/run.h"

#include <cstdio>
#include <exception>
#include <filesystem>

namespace quimbel {
namespace {

constexpr std::size_t sound_chunk_samples = 4096;
// A pause or a step that sees no frame shown (the display is off) holds after this long: a
// frame at 70 Hz is 14.3 ms.
constexpr EmuTime longest_frame = from_ms(15);
// How long after the speaker is disconnected its fade has been heard: the synthesis's
// look-ahead (128 samples, 2.67 ms), rounded up.
constexpr EmuTime speaker_fade_heard = from_ms(3);

// Everything the speaker has played before `up_to` (the machine's present time, but for the
// fade after a halt) goes to the front end.
void hand_over_sound(Run& run, EmuTime up_to) {
  if (!run.speaker) return;
  std::int16_t chunk[sound_chunk_samples];
  for (;;) {
    const std::size_t n = speaker_render(*run.speaker, up_to, chunk, sound_chunk_samples);
    run.samples_out += static_cast<std::int64_t>(n);
    if (n > 0) run.hooks.sound(chunk, n);
    if (n < sound_chunk_samples) return;
  }
}

void hand_over_sound(Run& run) {
  hand_over_sound(run, run.machine->now);
}

// A machine that halted (the host stopped it, or the program could not go on) leaves the
// speaker sounding where it stopped. It is disconnected there, as the program's own
// shutdown does, and the sound goes on until the output stage's fade out has been heard:
// nothing plays after a halt, so the sound may run ahead of the machine's time.
EmuTime fade_out_after_halt(Run& run) {
  const EmuTime at = run.machine->now;
  if (!run.speaker) return at;
  speaker_connect(*run.speaker, at, false);
  hand_over_sound(run, at + speaker_fade_heard);
  return at + speaker_fade_heard;
}

// A DOS name that several files answer to (their names differ only in case): the user
// learns which one the demo read, by the next frame or at the end.
void tell_spellings(Run& run) {
  const std::vector<DosSpellings>& spellings = run.machine->dos.spellings;
  for (; run.spellings_told < spellings.size(); ++run.spellings_told) {
    const DosSpellings& s = spellings[run.spellings_told];
    std::string others;
    for (const std::string& name : s.passed_over) others += (others.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "quimbel: several files answer to %s: using %s, passing over %s\n",
                 s.name.c_str(), s.used.c_str(), others.c_str());
  }
}

void on_frame(void* context, const Frame& frame) {
  auto& run = *static_cast<Run*>(context);
  tell_spellings(run);
  if (run.frame_watch) watch_frame_shown(*run.frame_watch, frame);
  hand_over_sound(run);
  run.hooks.frame(frame);
  if (run.setup.esc_after_frame == frame.number) run_send_key(run, esc_make_code);
  if (!run.frame_watch) ++run.frames_shown;
}

// A watched frame is done when it has ended and its record has gone to the front end: a
// pause or a step then holds with the frame and its record both handed over.
void on_record(void* context, const FrameRecord& record) {
  auto& run = *static_cast<Run*>(context);
  run.hooks.record(record);
  ++run.frames_shown;
}

void set_motion(Run& run, Motion motion) {
  if (run.motion == motion) return;
  run.motion = motion;
  run.hooks.motion(motion);
}

void halt_if_stopped(const Run& run) {
  if (run.stop.load(std::memory_order_relaxed)) throw MachineHalt("stopped by the host");
}

// One step asked for is taken; false when none is waiting.
bool take_step(Run& run) {
  std::uint32_t left = run.steps.load(std::memory_order_relaxed);
  while (left > 0 && !run.steps.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// Runs until the next frame has been shown, or for a frame's time when none comes.
void hold_after_next_frame(Run& run) {
  run.hold_at_frame = run.frames_shown + 1;
  run.hold_at_time = run.machine->now + longest_frame;
}

// A paused machine holds here, at a pace point, until it may go on: to play, or to show one
// more frame. Until the frame it was drawing (or stepping to) has been shown, it goes on.
void hold_while_paused(Run& run) {
  if (!run.pause.load(std::memory_order_acquire)) {
    run.finishing_frame = false;
    set_motion(run, Motion::playing);
    return;
  }
  if (run.motion == Motion::playing && !run.finishing_frame) {
    run.finishing_frame = true;
    hold_after_next_frame(run);
  }
  if (run.frames_shown < run.hold_at_frame && run.machine->now < run.hold_at_time) return;
  run.finishing_frame = false;
  if (!take_step(run)) {
    set_motion(run, Motion::held);
    const auto may_go_on = [&] {
      return !run.pause.load(std::memory_order_relaxed) ||
             run.steps.load(std::memory_order_relaxed) > 0 ||
             run.stop.load(std::memory_order_relaxed);
    };
    if (run.hooks.hold) {
      while (!may_go_on()) run.hooks.hold();
    } else {
      std::unique_lock<std::mutex> hold(run.hold_lock);
      run.hold_changed.wait(hold, may_go_on);
    }
    halt_if_stopped(run);
    if (!run.pause.load(std::memory_order_acquire) || !take_step(run)) {
      set_motion(run, Motion::playing);
      return;
    }
  }
  hold_after_next_frame(run);
  set_motion(run, Motion::stepping);
}

bool wants_frame(void* context, std::uint32_t number) {
  auto& run = *static_cast<Run*>(context);
  // Asked as each frame begins, which is when the one before has ended.
  if (run.frame_watch) watch_frame_begins(*run.frame_watch);
  return !run.hooks.want_frame || run.hooks.want_frame(number);
}

void on_pace(void* context, Machine& m) {
  auto& run = *static_cast<Run*>(context);
  halt_if_stopped(run);
  key_queue_deliver(run.keys, m);
  hand_over_sound(run);
  hold_while_paused(run);
  if (run.motion != Motion::stepping) run.hooks.pace(m);
}

// "cannot open QUIMBEL.CRV in /home/me/demo: no such file"
std::string start_failure(const Run& run) {
  const DosFailure& f = run.machine->dos.last_failure;
  std::string line = "cannot " + f.action + " " + f.name;
  if (run.setup.folder_in_messages) {
    const std::string& folder = run.machine->dos.directory;
    std::error_code ec;
    auto where = std::filesystem::absolute(folder, ec).lexically_normal();
    if (where.has_parent_path() && where.filename().empty()) where = where.parent_path();
    line += " in " + (ec ? folder : where.string());
  }
  return line + ": " + f.reason;
}

}  // namespace

void run_start(Run& run, const RunSetup& setup, const RunHooks& hooks) {
  run.setup = setup;
  run.hooks = hooks;
  run.machine = std::make_unique<Machine>();
  run.demo = std::make_unique<Demo>();
  run.speaker.reset();
  run.samples_out = 0;
  run.spellings_told = 0;
  run.stop.store(false);
  run.motion = Motion::playing;
  run.frames_shown = 0;
  run.finishing_frame = false;
  run.hold_at_frame = 0;
  run.hold_at_time = 0;
  key_queue_reset(run.keys);

  Machine& m = *run.machine;
  machine_power_on(m, setup.directory.empty() ? std::string(".") : setup.directory);
  m.host.frame = on_frame;
  m.host.want_frame = hooks.want_frame || !hooks.record.empty() ? wants_frame : nullptr;
  m.host.frame_context = &run;
  if (!hooks.pace.empty()) {
    m.host.pace = on_pace;
    m.host.pace_context = &run;
    m.host.pace_interval = pace_interval;
  }
  // The speaker listens from power-on, before the program starts.
  if (setup.sound) {
    run.speaker = std::make_unique<Speaker>();
    speaker_init(*run.speaker, setup.speaker, SpeakerOutput::coupled, setup.cone);
    m.host.speaker = speaker_sink(*run.speaker);
  }
  run.frame_watch.reset();
  if (!hooks.record.empty()) {
    run.frame_watch = std::make_unique<FrameWatch>();
    run.frame_watch->deliver = on_record;
    run.frame_watch->deliver_context = &run;
    watch_attach(*run.frame_watch, m, *run.demo);
  }
  if (setup.esc_after_frame == 0u) run_send_key(run, esc_make_code);
}

RunEnd run_to_end(Run& run) {
  RunEnd end;
  try {
    end.status = machine_run(*run.machine, demo_entry, run.demo.get());
    tell_spellings(run);
    if (end.status == exit_start_failed) end.message = start_failure(run);
  } catch (const std::exception& e) {
    // A MachineHalt says why the machine cannot go on; anything else stops it all the same.
    end.status = exit_machine_halted;
    end.message = std::string("the emulated machine stopped: ") + e.what();
  }
  run.end_time = run.machine->now;
  if (end.status == exit_machine_halted) {
    run.end_time = fade_out_after_halt(run);
  } else {
    hand_over_sound(run);
  }
  if (run.frame_watch) watch_finish(*run.frame_watch);
  return end;
}

void run_lend_frame_buffer(Run& run, Frame* buffer) {
  run.machine->vga.frame_target = buffer;
}

void run_send_key(Run& run, std::uint8_t code) {
  key_send_now(run.keys, *run.machine, code);
}

void run_request_stop(Run& run) {
  {
    std::lock_guard<std::mutex> hold(run.hold_lock);
    run.stop.store(true, std::memory_order_relaxed);
  }
  run.hold_changed.notify_all();
}

void run_pause(Run& run, bool paused) {
  {
    std::lock_guard<std::mutex> hold(run.hold_lock);
    run.pause.store(paused, std::memory_order_release);
    run.steps.store(0, std::memory_order_relaxed);
  }
  run.hold_changed.notify_all();
}

void run_step(Run& run) {
  {
    std::lock_guard<std::mutex> hold(run.hold_lock);
    if (!run.pause.load(std::memory_order_relaxed)) return;
    run.steps.fetch_add(1, std::memory_order_relaxed);
  }
  run.hold_changed.notify_all();
}

int run_report(const RunEnd& end) {
  if (!end.message.empty()) std::fprintf(stderr, "quimbel: %s\n", end.message.c_str());
  return end.status;
}

}  // namespace quimbel

#include "host/run/run.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

namespace quimbel {
namespace {

constexpr std::size_t sound_chunk_samples = 4096;
// A pause or a step that sees no frame shown (the display is off) holds after this long: a
// frame at 70 Hz is 14.3 ms.
constexpr EmuTime longest_frame = from_ms(15);
// How long after the speaker is disconnected its fade has been heard: the synthesis's
// look-ahead (128 samples, 2.67 ms), rounded up.
constexpr EmuTime speaker_fade_heard = from_ms(3);

// Thrown to leave the program where it is and go back (run_seek): the machine's state is
// replaced, so nothing of the stack it unwinds is needed.
struct SeekUnwind {};

// Everything the speaker has played before `up_to` (the machine's present time, but for the
// fade after a halt) goes to the front end, unless the run is on its way to a frame.
void hand_over_sound(Run& run, EmuTime up_to) {
  if (!run.speaker) return;
  std::int16_t chunk[sound_chunk_samples];
  for (;;) {
    const std::size_t n = speaker_render(*run.speaker, up_to, chunk, sound_chunk_samples);
    run.samples_out += static_cast<std::int64_t>(n);
    if (n > 0 && !run.sound_quiet) run.hooks.sound(chunk, n);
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

void set_motion(Run& run, Motion motion) {
  if (run.motion == motion) return;
  run.motion = motion;
  run.hooks.motion(motion);
}

// Runs until the next frame has been shown, or for a frame's time when none comes.
void hold_after_next_frame(Run& run) {
  run.hold_at_frame = run.frames_shown + 1;
  run.hold_at_time = run.machine->now + longest_frame;
}

// From here the run goes on towards frame `frame`, handing nothing over before it.
void run_towards(Run& run, std::uint32_t frame) {
  run.replay_to = frame;
  run.sound_quiet = frame > 1;
  if (run.pause.load(std::memory_order_acquire)) set_motion(run, Motion::stepping);
}

void on_frame(void* context, const Frame& frame) {
  auto& run = *static_cast<Run*>(context);
  tell_spellings(run);
  if (run.frame_watch) watch_frame_shown(*run.frame_watch, frame);
  hand_over_sound(run);
  // The sound after the frame before the one sought is that frame's own.
  if (run.sound_quiet && frame.number + 1 >= run.replay_to) run.sound_quiet = false;
  const bool handed_over = frame.number >= run.replay_to;
  if (handed_over && run.replay_to != 0) {
    run.replay_to = 0;
    // Paused, the run holds after the frame it went to, as after a step.
    if (run.pause.load(std::memory_order_acquire)) {
      run.finishing_frame = true;
      hold_after_next_frame(run);
    }
  }
  if (handed_over) run.hooks.frame(frame);
  if (run.setup.esc_after_frame == frame.number) run_send_key(run, esc_make_code);
  if (!run.frame_watch) ++run.frames_shown;
}

// A watched frame is done when it has ended and its record has gone to the front end: a
// pause or a step then holds with the frame and its record both handed over.
void on_record(void* context, const FrameRecord& record) {
  auto& run = *static_cast<Run*>(context);
  if (record.frame >= run.replay_to) run.hooks.record(record);
  ++run.frames_shown;
}

RunObjects run_objects(Run& run) {
  return {run.machine.get(), run.demo.get(), run.speaker.get(), run.frame_watch.get()};
}

// A seek asked for is carried out: on from here when no snapshot is nearer (the frame and the
// sound after the frame before it are still to come), else by leaving the program to go back.
void take_seek(Run& run) {
  if (run.seek_to.load(std::memory_order_relaxed) == 0) return;
  const std::uint32_t frame = run.seek_to.exchange(0, std::memory_order_acquire);
  if (frame == 0) return;
  const std::uint32_t shown = run.machine->vga.beam.frames_shown;
  const RunSnapshot* back = run.snapshots ? snapshot_before(*run.snapshots, frame) : nullptr;
  if (shown + 2 <= frame && (!back || back->at <= run.machine->now)) {
    run_towards(run, frame);
    return;
  }
  run.seek_target = frame;
  throw SeekUnwind{};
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
             run.stop.load(std::memory_order_relaxed) ||
             run.seek_to.load(std::memory_order_relaxed) != 0;
    };
    if (run.hooks.hold) {
      while (!may_go_on()) run.hooks.hold();
    } else {
      std::unique_lock<std::mutex> hold(run.hold_lock);
      run.hold_changed.wait(hold, may_go_on);
    }
    halt_if_stopped(run);
    take_seek(run);
    if (run.replay_to != 0) return;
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
  if (run.frame_watch) {
    watch_frame_begins(*run.frame_watch);
    watch_set_quiet(*run.frame_watch, number < run.replay_to);  // its record would be dropped
  }
  if (number < run.replay_to) return false;
  return !run.hooks.want_frame || run.hooks.want_frame(number);
}

// On the way to a frame sought the machine runs as fast as it can: no pace, no hold.
void on_pace(void* context, Machine& m) {
  auto& run = *static_cast<Run*>(context);
  halt_if_stopped(run);
  key_queue_deliver(run.keys, m);
  hand_over_sound(run);
  take_seek(run);
  if (run.replay_to != 0) return;
  hold_while_paused(run);
  if (run.replay_to != 0) return;
  if (run.motion != Motion::stepping) run.hooks.pace(m);
}

// At the top of the frame loop: a seek asked for is taken here when the run has no pace
// points, and every snapshot_interval the run saves itself.
void on_checkpoint(void* context, Machine& m) {
  auto& run = *static_cast<Run*>(context);
  take_seek(run);
  if (run.snapshots && m.now >= run.snapshots->next_at && snapshot_possible(m))
    snapshot_take(*run.snapshots, run_objects(run), run.frames_shown, run.samples_out);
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

// A fresh machine and program in the run's own objects (a snapshot's handlers point into
// that Demo), powered on, the hooks wired.
void power_on(Run& run) {
  const RunSetup& setup = run.setup;
  const RunHooks& hooks = run.hooks;
  if (run.machine) {
    // A buffer the front end lent stays lent: it takes the frames from there.
    Frame* const lent = run.machine->vga.frame_target;
    std::destroy_at(run.machine.get());
    std::construct_at(run.machine.get());
    run.machine->vga.frame_target = lent;
    std::destroy_at(run.demo.get());
    std::construct_at(run.demo.get());
  } else {
    run.machine = std::make_unique<Machine>();
    run.demo = std::make_unique<Demo>();
  }
  run.samples_out = 0;
  run.frames_shown = 0;
  run.replay_to = 0;
  run.sound_quiet = false;

  Machine& m = *run.machine;
  machine_power_on(m, setup.directory.empty() ? std::string(".") : setup.directory);
  m.host.frame = on_frame;
  m.host.want_frame =
      hooks.want_frame || !hooks.record.empty() || setup.rewind || setup.start_frame > 1
          ? wants_frame
          : nullptr;
  m.host.frame_context = &run;
  if (!hooks.pace.empty()) {
    m.host.pace = on_pace;
    m.host.pace_context = &run;
    m.host.pace_interval = pace_interval;
  }
  m.host.checkpoint = on_checkpoint;
  m.host.checkpoint_context = &run;
  if (setup.vram_tags) {
    vram_tags_clear(*setup.vram_tags);
    machine_tag_vram_writes(m, setup.vram_tags);
  }
  // The speaker listens from power-on, before the program starts.
  if (setup.sound) {
    if (!run.speaker) run.speaker = std::make_unique<Speaker>();
    *run.speaker = Speaker{};
    speaker_init(*run.speaker, setup.speaker, SpeakerOutput::coupled, setup.cone);
    m.host.speaker = speaker_sink(*run.speaker);
  } else {
    run.speaker.reset();
  }
  if (!hooks.record.empty()) {
    if (!run.frame_watch) run.frame_watch = std::make_unique<FrameWatch>();
    *run.frame_watch = FrameWatch{};
    run.frame_watch->deliver = on_record;
    run.frame_watch->deliver_context = &run;
    watch_attach(*run.frame_watch, m, *run.demo);
  } else {
    run.frame_watch.reset();
  }
  if (setup.esc_after_frame == 0u) run_send_key(run, esc_make_code);
}

// Carries out the seek that unwound the program: back to the latest snapshot before the frame,
// or to power-on. True when the program resumes from a snapshot, false when it starts again.
bool go_back(Run& run) {
  const std::uint32_t frame = run.seek_target;
  ++run.seeks_done;
  const RunSnapshot* snapshot = run.snapshots ? snapshot_before(*run.snapshots, frame) : nullptr;
  if (snapshot) {
    snapshot_restore(*snapshot, run_objects(run));
    run.frames_shown = snapshot->frames_done;
    run.samples_out = snapshot->samples_out;
  } else {
    power_on(run);
  }
  run.finishing_frame = false;
  run_towards(run, frame);
  return snapshot != nullptr;
}

}  // namespace

void run_start(Run& run, const RunSetup& setup, const RunHooks& hooks) {
  run.setup = setup;
  run.hooks = hooks;
  run.spellings_told = 0;
  run.stop.store(false);
  run.seek_to.store(0);
  run.seeks_done = 0;
  run.motion = Motion::playing;
  run.finishing_frame = false;
  run.hold_at_frame = 0;
  run.hold_at_time = 0;
  key_queue_reset(run.keys);
  if (setup.rewind) {
    run.snapshots = std::make_unique<SnapshotStore>();
  } else {
    run.snapshots.reset();
  }
  power_on(run);
  if (setup.start_frame > 1) run_towards(run, setup.start_frame);
}

RunEnd run_to_end(Run& run) {
  RunEnd end;
  bool resume = false;
  for (;;) {
    try {
      end.status = resume ? machine_resume(*run.machine, demo_resume_entry, run.demo.get())
                          : machine_run(*run.machine, demo_entry, run.demo.get());
      tell_spellings(run);
      if (end.status == exit_start_failed) end.message = start_failure(run);
    } catch (const SeekUnwind&) {
      resume = go_back(run);
      continue;
    } catch (const std::exception& e) {
      // A MachineHalt says why the machine cannot go on; anything else stops it all the same.
      end.status = exit_machine_halted;
      end.message = std::string("the emulated machine stopped: ") + e.what();
    }
    break;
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

void run_seek(Run& run, std::uint32_t frame) {
  {
    std::lock_guard<std::mutex> hold(run.hold_lock);
    run.seek_to.store(frame < 1 ? 1 : frame, std::memory_order_release);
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

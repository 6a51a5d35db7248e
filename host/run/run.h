// One run of the demo on one emulated PC, as every front end has it: the window, the browser,
// the headless runner and the benchmarks.
//
// The core builds and powers on the machine, delivers the host's keys by one rule (keys.h),
// hands the speaker's sound to the front end up to the machine's present time, presses Esc
// after a given frame, and turns how the program ended into an exit status and one line. A
// front end adds only what is its own (RunHooks): where frames and samples go, and how the
// machine keeps to real time.
//
// Pause and frame step are the core's too, so that every real-time front end has the same:
// a paused machine finishes the frame it is drawing and holds at the pace point after it, its
// emulated time standing still (no frame, no sound, no timer tick), until it is told to go on
// or to show one more frame. So a held machine always stands just after a frame it has shown,
// and each step's sound is one frame's.
//
// Threads: run_start and run_to_end are called one after the other, by one thread or with
// the hand-over a thread start gives; the hooks run on the thread of run_to_end. Keys may be
// pushed by one other thread; run_request_stop, run_pause and run_step come from any. A run
// can be started again, on a fresh machine, once run_to_end has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo.h"
#include "host/run/exit_status.h"
#include "host/run/frame_record.h"
#include "host/run/keys.h"
#include "host/run/rewind.h"
#include "platform/machine.h"
#include "synth/speaker.h"

namespace quimbel {

// How often a real-time front end's pace hook runs, in emulated time: it takes the host's
// keys, the sound made so far, and a look at the clock.
inline constexpr EmuTime pace_interval = from_ms(2);

struct RunSetup {
  std::string directory;  // DOS's current directory; empty: the working directory
  bool sound = false;     // synthesise the speaker's sound from power-on, for `RunHooks::sound`
  SpeakerModel speaker = SpeakerModel::clean;
  SpeakerCone cone = SpeakerCone::none;
  // Esc is pressed once this frame has been shown; 0: it is down from power-on; none: never.
  std::optional<std::uint32_t> esc_after_frame;
  // A failed start names the folder it looked in (the browser's is its own, never the user's).
  bool folder_in_messages = true;
  // Keep snapshots as the run goes (rewind.h), so that run_seek can go back quickly.
  bool rewind = false;
  // The run is handed over from this frame on: the frames before it are run but neither drawn
  // nor handed over, nor their records, nor the sound before the end of the frame before it.
  std::uint32_t start_frame = 1;
  // Tag every display memory write from power-on with its writer (vram_tags.h), here; the
  // tags go on while the run does. Null: none (the writes take their fast path).
  VramTags* vram_tags = nullptr;
};

// What the machine is doing, as a front end's `motion` hook is told.
enum class Motion : std::uint8_t {
  playing,   // emulated time runs
  held,      // paused: emulated time stands still at a pace point
  stepping,  // paused, and running on until one more frame has been shown
};

// The listeners of one kind of the run's events, called in the order they were added: a
// second one is bound beside the first, and neither knows of the other.
template <typename... Args>
class Listeners {
 public:
  void add(std::function<void(Args...)> listener) { list_.push_back(std::move(listener)); }
  bool empty() const { return list_.empty(); }
  void operator()(Args... args) const {
    for (const auto& listener : list_) listener(args...);
  }

 private:
  std::vector<std::function<void(Args...)>> list_;
};

// What a front end does with what the run produces; each one optional.
struct RunHooks {
  // Each frame shown, after the sound up to its end has gone to `sound`.
  Listeners<const Frame&> frame;
  // Asked as each frame begins whether its pixels are wanted (`number` is the number it will
  // have if shown); without it, every frame's are.
  std::function<bool(std::uint32_t number)> want_frame;
  // The speaker's samples (48 kHz, 16-bit mono), in order, up to the machine's present time
  // at every frame, every pace point and the end of the run.
  Listeners<const std::int16_t*, std::size_t> sound;
  // Every `pace_interval`, after the keys and the sound: where a real-time front end waits
  // for its clock. Without one the machine runs as fast as it can and the key queue is not
  // read. A step runs as fast as it can: while stepping, these are not called.
  Listeners<Machine&> pace;
  // Each change of motion, on the machine's thread at a pace point: `held` as it begins to
  // hold (all the sound up to that time handed over), `stepping` or `playing` as it goes on.
  Listeners<Motion> motion;
  // Each shown frame's record (frame_record.h), once the frame has ended: the last one when
  // the run ends. With one the run watches the program from power-on.
  Listeners<const FrameRecord&> record;
  // While held, for a front end whose machine runs on a thread that must not block (the
  // browser's without threads): called again and again until the machine may go on, and
  // gives the thread back to its host meanwhile. Without it the machine's thread waits.
  std::function<void()> hold;
};

// How the program ended.
struct RunEnd {
  int status = exit_ok;
  std::string message;  // for any other status: one line saying why
};

struct Run {
  RunSetup setup;
  RunHooks hooks;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Demo> demo;
  std::unique_ptr<Speaker> speaker;         // null for a silent run
  std::unique_ptr<FrameWatch> frame_watch;  // null unless the front end takes records
  KeyQueue keys;
  std::atomic<bool> stop{false};  // the host gave up waiting: halt at the next pace point
  std::int64_t samples_out = 0;   // samples handed to `hooks.sound` so far
  // Once run_to_end has returned: the emulated time its sound reaches, the machine's own but
  // for a halted run, whose sound fades out after it (3 ms).
  EmuTime end_time = 0;
  std::size_t spellings_told = 0;  // of the machine's DosSpellings
  // Pause and step, asked for by any thread (written under `hold_lock`, which a held machine
  // waits on), carried out by the machine's.
  std::atomic<bool> pause{false};
  std::atomic<std::uint32_t> steps{0};  // frames still to show while paused
  std::mutex hold_lock;
  std::condition_variable hold_changed;
  // The machine thread's.
  Motion motion = Motion::playing;
  std::uint64_t frames_shown = 0;   // and ended, when the run watches (RunHooks::record)
  bool finishing_frame = false;     // paused while playing: the frame being drawn comes first
  std::uint64_t hold_at_frame = 0;  // hold once this many frames have been shown,
  EmuTime hold_at_time = 0;         // or by this time when none comes (the display is off)
  // Going back and forth (run_seek): the frame asked for by any thread (0: none), and the
  // machine thread's snapshots and what it runs towards.
  std::atomic<std::uint32_t> seek_to{0};
  std::unique_ptr<SnapshotStore> snapshots;  // null unless setup.rewind
  std::uint32_t seek_target = 0;             // the frame of the seek being carried out
  std::uint32_t replay_to = 0;               // frames before it are run, not handed over; 0: none
  bool sound_quiet = false;                  // the sound is rendered, not handed over
  std::uint32_t seeks_done = 0;              // how many went back to a snapshot or to power-on
};

// A fresh machine and program, powered on, with the hooks wired; waiting keys are dropped. A
// pause asked for stays asked for: the new run holds after its first frame.
void run_start(Run& run, const RunSetup& setup, const RunHooks& hooks);

// Runs the demo to its end, then hands over the last of the sound: after a halt (the host's
// stop, or a program that cannot go on), the speaker disconnected and faded out.
RunEnd run_to_end(Run& run);

// The machine thread: the scan-out draws the frames from the next one on into `buffer` (the
// front end's own, where it takes them from without a copy), until another is lent; null:
// the machine's own frame. A buffer lent stays the front end's: it must outlive the lending.
void run_lend_frame_buffer(Run& run, Frame* buffer);

// The machine thread: presses or releases a key now, by the key rule.
void run_send_key(Run& run, std::uint8_t code);

// Any thread: the machine halts at its next pace point ("stopped by the host"), held or not.
void run_request_stop(Run& run);

// Any thread: pauses the machine at the pace point after the frame it is drawing, or lets it
// go on (dropping any steps not yet taken). Only a run with a pace hook has pace points to
// hold at.
void run_pause(Run& run, bool paused);

// Any thread, while paused: the machine runs on until one more frame has been shown (or, with
// the display off, for a frame's time), then holds again at the next pace point. Steps asked
// for before the last one ended add up.
void run_step(Run& run);

// Any thread: goes to frame `frame` (1 for the first): the machine goes back to the latest
// snapshot from which that frame is still to come (or to power-on), or runs on from where it
// is when that is nearer, and hands nothing over until the frame has been shown but the sound
// after the frame before it. So from there on frames and sound are the same as a run's that
// never went back. Paused, it then holds after the frame.
void run_seek(Run& run, std::uint32_t frame);

// The desktop's report: prints the end's message, if any, as "quimbel: ..." on stderr and
// returns its status.
int run_report(const RunEnd& end);

}  // namespace quimbel

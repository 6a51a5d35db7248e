// The window's pacing: at every pace point of the run (after the run has delivered the keys
// and handed over the sound made so far) the machine sleeps while it is ahead of the sound
// clock. The sound goes to the device and, for --video, to the film, and to the recordings.
//
// While the run is paused the pacer tells the device where the sound ends (all of it has
// been handed over when the machine holds), and the device fades out there; a step's sound
// moves the end on; going on lifts it. Time spent paused is not lag: after it the machine
// catches up to its lead as at the start, and the wall clock starts again from where it
// stood.
//
// The sound device counts the samples it was sent; the run counts its own from power-on, and
// they part where the run begins mid-way (--start-frame), goes back or jumps ahead (a seek),
// or starts again (--watch). The first samples after such a jump tell the pacer how far apart
// the two counts now are, so that each frame is still shown with its sound; and a jump while
// playing fades the old sound out before the new comes in, faded in.
//
// Fast-forward (held by the player): the machine does not sleep, and its sound goes to the
// recordings and the film but not to the device, which fades out at the end of what it has
// and holds there as at a pause. Released, the run's sound no longer follows on from what
// the device had: a jump, after which the sound comes back faded in where the device stood
// and each frame is shown with its sound again.
//
// The machine starts on the wall clock, at once, while the device opens on a thread of its
// own. Once the device is called at its pace, the sound joins it at the next frame's end
// (`pacer_join_sound`): the device plays the samples from there faded in, and the pacer and
// the picture follow the sound clock from its first sample on. Until its first frame a run is
// not paced and its sound goes to no device (the machine's start is silence, a few ms of
// work): that frame is shown as soon as it is made, and the run's count is set from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/outputs/run_outputs.h"
#include "host/run/run.h"
#include "host/run/sound_clock.h"
#include "host/window/recorder.h"
#include "host/window/sound_output.h"

namespace quimbel {

struct PaceStats {
  std::int64_t lag_sum_samples = 0;  // how far the machine trailed its schedule, summed
  std::int64_t lag_worst_samples = 0;
  std::int64_t pace_points = 0;
  bool on_schedule = false;  // the machine has once been a full lead ahead (start-up is not lag)
};

struct Pacer {
  Run* run = nullptr;
  SoundOutput* device = nullptr;  // null: silent (--mute); else perhaps still opening
  SoundOutput* sound = nullptr;   // the machine thread's: the device, once the sound has joined it
  // The sound clock runs from the join: the picture is timed by it (any thread reads this).
  std::atomic<bool> on_sound_clock{false};
  std::uint64_t join_serial = 0;
  std::int64_t joined_sample = 0;   // the latest join's first sample, of its run's sound
  std::int64_t sound_clock_ns = 0;  // when the pacer last went over to the sound clock
  bool before_first_frame = true;   // this run has not made a frame yet
  RunOutputs* outputs = nullptr;    // --video: the film gets the sound too
  Recorder* recorder = nullptr;     // F9, F10
  SoundClock wall_clock;
  std::int64_t written_samples = 0;  // the clock's count of the next sample (sent, on a device)
  std::int64_t lead_samples = 0;     // how far ahead of the clock the machine runs
  std::int64_t slack_samples = 0;    // how much further before it sleeps
  PaceStats stats;
  // The device's count of a sample less the run's (samples_out) for the sound after the last
  // jump; the run's count the next sample is expected at (-1: none yet).
  std::int64_t sample_base = 0;
  std::int64_t next_run_sample = -1;
  // The device's sample where the sound jumped while playing: it plays up to there, fading
  // out, and the machine thread lets it go on once it has (-1: none).
  std::int64_t seam = -1;
  // Any thread: the run's sound is dropped, neither played nor recorded (the picture alone
  // goes back and forth).
  std::atomic<bool> picture_only{false};
  // Any thread: fast-forward asked for. The machine follows at its next pace point.
  std::atomic<bool> fast{false};
  bool fast_now = false;  // machine thread
  // Any thread: end this run, its sound first faded out so that it does not stop with a click.
  std::atomic<bool> fade_out{false};
  std::int64_t fade_left = -1;  // machine thread: samples still to fade; -1: not begun

  SoundClock& clock() {
    return on_sound_clock.load(std::memory_order_acquire) ? sound->clock : wall_clock;
  }
};

// How long the sound of a run ended by `fade_out` takes to fall silent.
inline constexpr std::int64_t fade_out_samples = speaker_rate_hz / 100;  // 10 ms

// The device's sample at which the run's sound reaches `run_time` (the run's emulated time,
// counted from its own power-on), once the sound up to there has been handed over.
std::int64_t pacer_device_sample(const Pacer& pacer, EmuTime run_time);

// The machine thread, between the end of one run and the start of the next, whose sound
// follows on.
void pacer_next_run(Pacer& pacer);

// The machine thread: the sound from sample `first_sample` of the sound clock's count on (the
// next the run sends) goes to the device, faded in from silence, and what was queued before is
// dropped, faded out; the machine is paced by the wall clock, set to stand a lead behind that
// sample, until the device plays it, and from then on by the sound clock, as is the picture.
void pacer_join_sound(Pacer& pacer, std::int64_t first_sample);

// Adds the pacer's listeners to the run's frames (before any other front end's frame listener:
// a run's first frame sets its count), sound, pace and motion (before any other front end's
// motion listener, so that the device knows where the sound ends first), and starts the wall
// clock.
void pacer_attach(Pacer& pacer, RunHooks& hooks);

}  // namespace quimbel

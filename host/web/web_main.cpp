// The browser front end: the emulated PC runs on a worker thread; its frames and its sound
// reach the page through the module's shared memory, and the page's keys reach its keyboard.
//
// The page's main thread never waits on the machine. It takes the newest finished frame
// from a three-slot hand-over, and an AudioWorklet takes samples from a single-producer ring.
// The machine thread is the one that waits: every pace interval it renders the sound due by
// its emulated time and, while the ring holds more than `sound_ahead` samples, sleeps until
// the worklet has taken some. So the sound device's consumption is the clock, as on the
// desktop, and a run ahead of it never grows past a few tens of milliseconds.
#include <emscripten/emscripten.h>
#include <emscripten/threading.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "control/demo.h"
#include "platform/machine.h"
#include "platform/speaker.h"

namespace quimbel {
namespace {

inline constexpr int sample_rate_hz = static_cast<int>(speaker_rate_hz);
inline constexpr std::uint32_t ring_samples = 16'384;  // a power of two: indices wrap freely
inline constexpr std::uint32_t sound_ahead = 1'200;    // 25 ms of sound queued at most
inline constexpr EmuTime pace_interval = from_ms(1);
inline constexpr double sound_stall_ms = 500;  // no sound taken for this long: pace by the clock
inline constexpr int frame_pixels = screen_width * screen_height;
inline constexpr int key_queue_size = 16;
// A key is held at least this long: the demo looks at the keyboard port once a frame, and a
// page can report a key's release a few milliseconds after its press.
inline constexpr EmuTime key_hold_time = from_ms(40);

enum class RunState : std::int32_t { idle = 0, running = 1, ended = 2 };

// How a run keeps time: with the sound device, with the wall clock (no sound device), or
// not at all (to a given frame as fast as the host can, for the first picture and tests).
enum class Pacing : std::int32_t { sound = 0, clock = 1, none = 2 };

// The sound ring, laid out for the worklet: four counters, then the samples. Counters
// count samples ever written or taken and wrap at 2^32; the ring index is the count modulo
// its size. Only the machine thread moves `written`, only the worklet the others.
struct SoundRing {
  std::atomic<std::uint32_t> written{0};
  std::atomic<std::uint32_t> taken{0};
  std::atomic<std::uint32_t> pulled{0};        // every sample the worklet played, silence included
  std::atomic<std::uint32_t> short_quanta{0};  // underruns: sound was flowing and ran out
  std::array<std::int16_t, ring_samples> samples{};
};
static_assert(sizeof(std::atomic<std::uint32_t>) == 4);

// Three frame slots in the byte order ImageData wants (R, G, B, A): the machine fills `back`,
// then swaps it with `middle`; the page swaps `front` with `middle` when a fresh one waits.
struct FrameHandOver {
  std::array<std::array<std::uint32_t, frame_pixels>, 3> slots{};
  std::atomic<std::int32_t> middle{1};  // slot index, plus fresh_bit when not yet taken
  std::int32_t back = 0;                // the machine thread's
  std::int32_t front = 2;               // the page's
  std::atomic<std::uint32_t> newest_number{0};
};
inline constexpr std::int32_t fresh_bit = 4;

// Key codes from the page to the machine thread: single producer, single consumer.
struct KeyQueue {
  std::array<std::uint8_t, key_queue_size> codes{};
  std::atomic<std::uint32_t> pushed{0};
  std::atomic<std::uint32_t> popped{0};
};

struct Run {
  std::string directory;
  Pacing pacing = Pacing::sound;
  std::uint32_t stop_at_frame = 0;  // 0: run until Esc
  double clock_start_ms = 0;
  EmuTime last_key_at = 0;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Demo> demo;
  std::unique_ptr<Speaker> speaker;
  std::array<std::int16_t, 1024> scratch{};
};

struct Page {
  std::atomic<std::int32_t> state{static_cast<std::int32_t>(RunState::idle)};
  std::atomic<std::int32_t> exit_code{0};
  std::atomic<std::int32_t> sound_stalled{0};  // the run went over to the wall clock
  std::array<char, 256> message{};             // why the last run ended badly, for the page
  SoundRing sound;
  FrameHandOver frames;
  KeyQueue keys;
  Run run;
};

// The module's one instance: the page drives a single machine, and the exported functions
// below are its only way in.
Page& page() {
  static Page* p = new Page;
  return *p;
}

std::uint32_t to_rgba(std::uint32_t rgb) {
  return 0xFF000000u | (rgb & 0x0000FF00u) | ((rgb >> 16) & 0xFFu) | ((rgb & 0xFFu) << 16);
}

void on_frame(void* context, const Frame& frame) {
  auto& p = *static_cast<Page*>(context);
  const std::uint32_t stop_at = p.run.stop_at_frame;
  if (stop_at != 0 && frame.number != stop_at) return;
  FrameHandOver& h = p.frames;
  auto& slot = h.slots[static_cast<std::size_t>(h.back)];
  for (int i = 0; i < frame_pixels; ++i) slot[i] = to_rgba(frame.pixels[i]);
  h.newest_number.store(frame.number, std::memory_order_relaxed);
  h.back = h.middle.exchange(h.back | fresh_bit, std::memory_order_acq_rel) & ~fresh_bit;
  if (frame.number == stop_at) keyboard_send(*p.run.machine, p.run.machine->now, esc_make_code);
}

// The speaker's sound up to the machine's present time goes into the ring. What does not
// fit (no one is taking samples) is rendered all the same and dropped, so the speaker never
// holds on to it.
void render_sound(Page& p, Machine& m) {
  Run& run = p.run;
  if (!run.speaker) return;
  SoundRing& ring = p.sound;
  std::uint32_t w = ring.written.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t free = ring_samples - (w - ring.taken.load(std::memory_order_acquire));
    const std::uint32_t at = w % ring_samples;
    std::int16_t* out = &ring.samples[at];
    std::size_t room = std::min(free, ring_samples - at);
    if (room == 0) {
      out = run.scratch.data();
      room = run.scratch.size();
    }
    const std::size_t n = speaker_render(*run.speaker, m.now, out, room);
    if (out != run.scratch.data()) {
      w += static_cast<std::uint32_t>(n);
      ring.written.store(w, std::memory_order_release);
    }
    if (n < room) return;
  }
}

void deliver_keys(Page& p, Machine& m) {
  KeyQueue& q = p.keys;
  std::uint32_t popped = q.popped.load(std::memory_order_relaxed);
  const std::uint32_t pushed = q.pushed.load(std::memory_order_acquire);
  for (; popped != pushed; ++popped) {
    const std::uint8_t code = q.codes[popped % key_queue_size];
    const bool release = (code & 0x80) != 0;
    EmuTime at = std::max(m.now, p.run.last_key_at);
    if (release) at = std::max(at, p.run.last_key_at + key_hold_time);
    if (!keyboard_send(m, at, code)) break;
    p.run.last_key_at = at;
  }
  q.popped.store(popped, std::memory_order_release);
}

void on_pace(void* context, Machine& m) {
  auto& p = *static_cast<Page*>(context);
  deliver_keys(p, m);
  switch (p.run.pacing) {
    case Pacing::none:
      return;
    case Pacing::clock: {
      if (p.sound_stalled.load(std::memory_order_relaxed)) {
        render_sound(p, m);  // the device may come back: keep its stream going
      }
      const double due_ms = p.run.clock_start_ms + to_seconds(m.now) * 1000.0;
      const double wait_ms = due_ms - emscripten_get_now();
      if (wait_ms > 0) emscripten_thread_sleep(wait_ms);
      return;
    }
    case Pacing::sound: {
      render_sound(p, m);
      SoundRing& ring = p.sound;
      const double wait_start_ms = emscripten_get_now();
      for (;;) {
        const std::uint32_t taken = ring.taken.load(std::memory_order_acquire);
        if (ring.written.load(std::memory_order_relaxed) - taken <= sound_ahead) return;
        // A sound device that stopped asking (a suspended context, a lost output) must
        // not freeze the machine, which would then never see Esc: the wall clock takes
        // over for the rest of the run, from where the machine stands.
        const double now_ms = emscripten_get_now();
        if (now_ms - wait_start_ms > sound_stall_ms) {
          p.run.pacing = Pacing::clock;
          p.run.clock_start_ms = now_ms - to_seconds(m.now) * 1000.0;
          p.sound_stalled.store(1, std::memory_order_relaxed);
          return;
        }
        // The worklet wakes this wait when it takes samples.
        emscripten_futex_wait(&ring.taken, taken, 20.0);
      }
    }
  }
}

void* machine_thread(void* context) {
  auto& p = *static_cast<Page*>(context);
  Run& run = p.run;
  Machine& m = *run.machine;
  int code = 0;
  try {
    code = machine_run(m, demo_entry, run.demo.get());
    if (code != 0) {
      const DosFailure& f = m.dos.last_failure;
      std::snprintf(p.message.data(), p.message.size(), "cannot %s %s: %s", f.action.c_str(),
                    f.name.c_str(), f.reason.c_str());
    }
  } catch (const MachineHalt& halt) {
    code = 3;
    std::snprintf(p.message.data(), p.message.size(), "the emulated machine stopped: %s",
                  halt.what());
  }
  p.exit_code.store(code, std::memory_order_relaxed);
  p.state.store(static_cast<std::int32_t>(RunState::ended), std::memory_order_release);
  return nullptr;
}

}  // namespace
}  // namespace quimbel

using quimbel::Page;
using quimbel::page;

extern "C" {

// Starts a run of the demo on a fresh machine with `directory` as DOS's current directory.
// pacing: 0 sound, 1 wall clock (silent), 2 none (silent); stop_at_frame > 0 shows only that
// frame and ends the run there; speaker_model: 0 clean, 1 line. Returns 0, or -1 while a run
// is still going.
EMSCRIPTEN_KEEPALIVE int quimbel_start(const char* directory, int pacing, int stop_at_frame,
                                       int speaker_model) {
  Page& p = page();
  if (p.state.load(std::memory_order_acquire) ==
      static_cast<std::int32_t>(quimbel::RunState::running))
    return -1;
  quimbel::Run& run = p.run;
  run.directory = directory;
  run.pacing = static_cast<quimbel::Pacing>(pacing);
  run.stop_at_frame = static_cast<std::uint32_t>(stop_at_frame > 0 ? stop_at_frame : 0);
  run.last_key_at = 0;
  run.clock_start_ms = emscripten_get_now();
  run.machine = std::make_unique<quimbel::Machine>();
  run.demo = std::make_unique<quimbel::Demo>();
  p.message.fill(0);
  p.exit_code.store(0);
  p.sound_stalled.store(0);
  p.frames.newest_number.store(0);
  p.keys.popped.store(p.keys.pushed.load());

  quimbel::Machine& m = *run.machine;
  quimbel::machine_power_on(m, run.directory);
  m.host.frame = quimbel::on_frame;
  m.host.frame_context = &p;
  m.host.pace = quimbel::on_pace;
  m.host.pace_context = &p;
  m.host.pace_interval = quimbel::pace_interval;
  run.speaker.reset();
  if (run.pacing == quimbel::Pacing::sound) {
    // The speaker listens from power-on, as on the desktop.
    run.speaker = std::make_unique<quimbel::Speaker>();
    quimbel::speaker_init(*run.speaker, speaker_model == 1 ? quimbel::SpeakerModel::line
                                                           : quimbel::SpeakerModel::clean);
    m.host.speaker = quimbel::speaker_sink(*run.speaker);
  }

  p.state.store(static_cast<std::int32_t>(quimbel::RunState::running), std::memory_order_release);
  // Detached: the page never joins, since its thread must never wait.
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, quimbel::machine_thread, &p) != 0) {
    std::snprintf(p.message.data(), p.message.size(), "cannot start the machine's thread");
    p.state.store(static_cast<std::int32_t>(quimbel::RunState::ended));
    return -1;
  }
  pthread_detach(thread);
  return 0;
}

// 0 idle, 1 running, 2 ended.
EMSCRIPTEN_KEEPALIVE int quimbel_state() {
  return page().state.load(std::memory_order_acquire);
}
EMSCRIPTEN_KEEPALIVE int quimbel_exit_code() {
  return page().exit_code.load();
}
EMSCRIPTEN_KEEPALIVE int quimbel_sound_stalled() {
  return page().sound_stalled.load(std::memory_order_relaxed);
}
EMSCRIPTEN_KEEPALIVE const char* quimbel_message() {
  return page().message.data();
}

// The newest finished frame (320x200 RGBA bytes) if one arrived since the last call, else 0.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* quimbel_take_frame() {
  quimbel::FrameHandOver& h = page().frames;
  if ((h.middle.load(std::memory_order_acquire) & quimbel::fresh_bit) == 0) return nullptr;
  h.front = h.middle.exchange(h.front, std::memory_order_acq_rel) & ~quimbel::fresh_bit;
  return h.slots[static_cast<std::size_t>(h.front)].data();
}
EMSCRIPTEN_KEEPALIVE unsigned quimbel_frame_number() {
  return page().frames.newest_number.load(std::memory_order_relaxed);
}

// A set-1 scan code from the page's keyboard; false when the queue is full.
EMSCRIPTEN_KEEPALIVE int quimbel_key(int code) {
  quimbel::KeyQueue& q = page().keys;
  const std::uint32_t pushed = q.pushed.load(std::memory_order_relaxed);
  if (pushed - q.popped.load(std::memory_order_acquire) >= quimbel::key_queue_size) return 0;
  q.codes[pushed % quimbel::key_queue_size] = static_cast<std::uint8_t>(code);
  q.pushed.store(pushed + 1, std::memory_order_release);
  return 1;
}

// Where the worklet finds the ring: its four counters, and its `quimbel_ring_size` samples.
EMSCRIPTEN_KEEPALIVE void* quimbel_ring() {
  return &page().sound;
}
EMSCRIPTEN_KEEPALIVE std::int16_t* quimbel_ring_samples() {
  return page().sound.samples.data();
}
EMSCRIPTEN_KEEPALIVE int quimbel_ring_size() {
  return static_cast<int>(quimbel::ring_samples);
}
EMSCRIPTEN_KEEPALIVE int quimbel_sample_rate() {
  return quimbel::sample_rate_hz;
}

}  // extern "C"

// The browser front end: the emulated PC runs on a worker thread; its frames and its sound
// reach the page through the module's shared memory, and the page's keys reach its keyboard.
//
// The page's main thread never waits on the machine. It takes the newest finished frame
// from a three-slot hand-over, and an AudioWorklet takes samples from a single-producer ring.
// The machine thread is the one that waits: at every pace point the run (host/run/) has put
// the sound due by its emulated time into the ring and, while the ring holds more than
// `sound_ahead_samples`, the thread sleeps until the worklet has taken some. So the sound
// device's consumption is the clock, as on the desktop, and a run ahead of it never grows
// past a few tens of milliseconds. The run itself (the machine, the keys and when they go
// out, the sound up to the machine's time, how it ended) is the desktop's, unchanged.
//
// Built without threads (a page opened from a file gets no shared memory), the run goes on
// the page's own thread instead and every wait gives that thread back to the browser
// (asyncify): at each pace point it yields while the ring is full enough, and at least every
// `yield_interval_ns`, so the page draws, takes keys and forwards the sound between. The
// worklet then cannot see the module's memory: the page copies the ring's new samples to it
// and its counters back.
#include <emscripten/emscripten.h>
#ifdef __EMSCRIPTEN_PTHREADS__
#include <emscripten/threading.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "host/inspect/event_view.h"
#include "host/inspect/explain.h"
#include "host/inspect/handover.h"
#include "host/inspect/panel.h"
#include "host/inspect/run_strip.h"
#include "host/run/run.h"
#include "host/run/sound_clock.h"
#include "host/run/steady_clock.h"
#include "host/web/sound_ring.h"

namespace quimbel {
namespace {

#ifdef __EMSCRIPTEN_PTHREADS__
// 25 ms of sound queued at most.
inline constexpr std::int64_t sound_ahead_ms = 25;
#else
// The page forwards the sound between its other work: more is queued, and the sound lags
// the picture by that much more.
inline constexpr std::int64_t sound_ahead_ms = 60;
// The longest the run keeps the page's thread: about a display refresh.
inline constexpr std::int64_t yield_interval_ns = 12'000'000;
inline constexpr double hold_poll_ms = 10;  // how often a held run looks again
#endif
inline constexpr auto sound_ahead_samples =
    static_cast<std::uint32_t>(sound_ahead_ms * speaker_rate_hz / 1000);
inline constexpr std::int64_t sound_stall_ns =
    500'000'000;  // none taken this long: pace by the clock
inline constexpr int frame_pixels = screen_width * screen_height;

enum class RunState : std::int32_t { idle = 0, running = 1, ended = 2 };

// How a run keeps time: with the sound device, with the wall clock (no sound device), or
// not at all (to a given frame as fast as the host can, for the first picture and tests).
enum class Pacing : std::int32_t { sound = 0, clock = 1, none = 2 };

// Three slots of pixels in the byte order ImageData wants (R, G, B, A): the machine fills
// `back`, then swaps it with `middle`; the page swaps `front` with `middle` when a fresh one
// waits. For the frames, and for the inspector's panels.
inline constexpr std::int32_t fresh_bit = 4;
template <int pixel_count>
struct HandOver {
  std::array<std::array<std::uint32_t, pixel_count>, 3> slots{};
  std::atomic<std::int32_t> middle{1};  // slot index, plus fresh_bit when not yet taken
  std::int32_t back = 0;                // the machine thread's
  std::int32_t front = 2;               // the page's
  std::atomic<std::uint32_t> newest_number{0};
  std::array<std::uint32_t, 3> numbers{};  // each slot's frame number, handed over with it

  std::array<std::uint32_t, pixel_count>& back_slot() {
    return slots[static_cast<std::size_t>(back)];
  }
  void publish(std::uint32_t number) {
    newest_number.store(number, std::memory_order_relaxed);
    numbers[static_cast<std::size_t>(back)] = number;
    back = middle.exchange(back | fresh_bit, std::memory_order_acq_rel) & ~fresh_bit;
  }
  // The frame number of the slot last taken.
  std::uint32_t front_number() const { return numbers[static_cast<std::size_t>(front)]; }
  // The newest slot if one came since the last take, else null.
  const std::uint32_t* take() {
    if ((middle.load(std::memory_order_acquire) & fresh_bit) == 0) return nullptr;
    front = middle.exchange(front, std::memory_order_acq_rel) & ~fresh_bit;
    return slots[static_cast<std::size_t>(front)].data();
  }
};
using FrameHandOver = HandOver<frame_pixels>;
using PanelHandOver = HandOver<panel_width * panel_height>;

// What the inspector last showed, for the page to draw again on its own thread: the event
// view as the pointer moves over it, or the panel when E switches back, while the machine
// holds. The machine thread puts each inspected frame's record here as it draws it.
struct InspectorShown {
  std::atomic<std::int32_t> event_view{0};      // E: the event view instead of the panel
  std::mutex lock;                              // over the rest
  std::shared_ptr<const PanelPicture> picture;  // null until a frame was inspected
  FrameRecord record;
  FrameRecord before;  // the frame before, which the event view fades under its own
  ViewPointer pointer;
  PanelPixels pixels{};  // the page's drawing
  std::array<std::uint32_t, panel_width * panel_height> rgba{};
};

// The inspector's pixels of the record kept, as the switch has it.
void draw_inspector(InspectorShown& shown, bool event_view, PanelPixels& out) {
  if (event_view) {
    const bool before = shown.before.frame + 1 == shown.record.frame;
    event_view_draw(shown.record, before ? &shown.before : nullptr, shown.pointer, out);
  } else {
    panel_draw(*shown.picture, shown.record, out);
  }
}

// What the page's thread and its worklet read and write while the machine thread runs, each
// without a lock: a counter, a slot or a flag written by one side and read by the other.
struct PageShared {
  std::atomic<std::int32_t> state{static_cast<std::int32_t>(RunState::idle)};
  std::atomic<std::int32_t> exit_code{exit_ok};
  std::atomic<std::int32_t> sound_stalled{0};  // the run went over to the wall clock
  std::array<char, 256> message{};  // why the last run ended badly, written before `state`
  SoundRing sound;
  FrameHandOver frames;
  PanelHandOver panels;
  InspectorShown inspector;
  // The page opens and closes the inspector; the machine thread looks once a frame. An
  // inspected frame goes to the page once it has ended, its panel just before it.
  std::atomic<std::int32_t> inspecting{0};
  // The furthest frame the run has shown (the machine thread's), for the inspector's strip of
  // the run; and, while the page goes back and forth on it, the sound is dropped.
  std::atomic<std::uint32_t> furthest{0};
  std::atomic<std::int32_t> picture_only{0};
};

// The machine thread's: set by quimbel_start before the thread starts, then its alone.
struct MachineSide {
  Pacing pacing = Pacing::sound;
  std::uint32_t stop_at_frame = 0;  // 0: run until Esc
  std::uint32_t start_frame = 1;    // the run is handed over from this frame on
  EmuTime last_pace_at = 0;         // the wall clock's: a seek moves the machine's time
  SoundClock wall_clock;            // pacing by the clock, as the window without a device
  InspectHandover handover;  // the frame in the back slot waits for its record while inspected
  PanelPixels panel{};
  std::int64_t last_yield_ns = 0;  // without threads: when the run last gave the thread back
};

// The browser's player: the run, what the page shares with its machine thread, and what is
// the machine thread's alone.
struct WebPlayer {
  PageShared shared;
  Run run;  // its key queue takes the page's keys; pause and step come from the page
  MachineSide machine;
  std::string explained;  // the page's thread's: quimbel_explain's last answer
};

// The module's one instance: the page drives a single machine, and the exported functions
// below are its only way in.
WebPlayer& player() {
  static WebPlayer* p = new WebPlayer;
  return *p;
}

std::uint32_t to_rgba(std::uint32_t rgb) {
  return 0xFF000000u | (rgb & 0x0000FF00u) | ((rgb >> 16) & 0xFFu) | ((rgb & 0xFFu) << 16);
}

void on_frame(WebPlayer& p, const Frame& frame) {
  if (p.machine.stop_at_frame != 0 && frame.number != p.machine.stop_at_frame) return;
  auto& slot = p.shared.frames.back_slot();
  for (int i = 0; i < frame_pixels; ++i) slot[i] = to_rgba(frame.pixels[i]);
  if (handover_frame(p.machine.handover, *p.run.machine, *p.run.demo, frame.number,
                     p.shared.inspecting.load(std::memory_order_relaxed) != 0)) {
    return;
  }
  p.shared.frames.publish(frame.number);
}

void publish_panel(WebPlayer& p, const std::shared_ptr<const PanelPicture>& picture,
                   const FrameRecord& record) {
  {
    InspectorShown& shown = p.shared.inspector;
    const std::lock_guard<std::mutex> hold(shown.lock);
    if (shown.record.frame != record.frame) {
      std::swap(shown.before, shown.record);
      shown.record = record;
    }
    shown.picture = picture;
    draw_inspector(shown, shown.event_view.load(std::memory_order_relaxed) != 0, p.machine.panel);
  }
  run_strip_draw(p.machine.panel, record.frame,
                 std::max(p.shared.furthest.load(std::memory_order_relaxed), record.frame));
  auto& slot = p.shared.panels.back_slot();
  for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = to_rgba(p.machine.panel[i]);
  p.shared.panels.publish(record.frame);
}

// As the next frame begins, before any of its lines is drawn.
void on_record(WebPlayer& p, const FrameRecord& record) {
  if (record.frame > p.shared.furthest.load(std::memory_order_relaxed))
    p.shared.furthest.store(record.frame, std::memory_order_relaxed);
  const HandoverRelease release = handover_record(p.machine.handover, record);
  if (!release.frame_goes) return;
  if (release.picture) publish_panel(p, release.picture, record);
  p.shared.frames.publish(record.frame);
}

// Pause and step: the worklet learns where the sound ends. A frame that went out without its
// panel (the inspector was closed) has it handed over as the machine holds, so an inspector
// opened while paused shows the held frame's at once.
void on_motion(WebPlayer& p, Motion motion) {
  SoundRing& ring = p.shared.sound;
  if (motion == Motion::held) {
    ring.end.store(ring.written.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ring.held.store(1, std::memory_order_release);
    InspectHandover& handover = p.machine.handover;
    if (!handover.last_frame_has_panel) {
      if (const auto picture = handover_held_picture(handover)) {
        publish_panel(p, picture, handover.last_record);
        handover.last_frame_has_panel = true;
      }
    }
  } else if (motion == Motion::playing) {
    ring.held.store(0, std::memory_order_release);
  }
}

// To a given frame, only that frame's pixels are drawn.
bool wants_frame(const WebPlayer& p, std::uint32_t number) {
  return p.machine.stop_at_frame == 0 || number == p.machine.stop_at_frame;
}

// The speaker's sound goes into the ring. What does not fit (no one is taking samples) is
// dropped, so the speaker never holds on to it.
void to_ring(SoundRing& ring, const std::int16_t* samples, std::size_t count) {
  const std::uint32_t w = ring.written.load(std::memory_order_relaxed);
  const std::uint32_t free = ring_samples - (w - ring.taken.load(std::memory_order_acquire));
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, free));
  for (std::uint32_t i = 0; i < n; ++i) ring.samples[(w + i) % ring_samples] = samples[i];
  ring.written.store(w + n, std::memory_order_release);
}

// Waits `ms`: the machine's thread sleeps, or (without threads) the page's thread is given
// back to the browser for that long.
void wait_ms(WebPlayer& p, double ms) {
#ifdef __EMSCRIPTEN_PTHREADS__
  (void)p;
  emscripten_thread_sleep(ms);
#else
  emscripten_sleep(static_cast<unsigned>(ms));
  p.machine.last_yield_ns = steady_ns();
#endif
}

// Without threads, a run that has not waited for a while gives the page its turn.
void take_turns(WebPlayer& p) {
#ifndef __EMSCRIPTEN_PTHREADS__
  if (steady_ns() - p.machine.last_yield_ns > yield_interval_ns) wait_ms(p, 0);
#else
  (void)p;
#endif
}

void on_pace(WebPlayer& p, Machine& m) {
  take_turns(p);
  switch (p.machine.pacing) {
    case Pacing::none:
      return;
    case Pacing::clock: {
      // After a sound stall the run still hands over its sound: the device may come back.
      const std::int64_t written_samples = speaker_samples_before(m.now);
      // Gone back or ahead (the run's start at a later frame, a seek), the clock stands where
      // the machine does.
      const EmuTime last = std::exchange(p.machine.last_pace_at, m.now);
      if (m.now < last || m.now - last > 10 * pace_interval)
        p.machine.wall_clock.rebase(written_samples, steady_ns());
      const std::int64_t position =
          wall_clock_position(p.machine.wall_clock, written_samples, steady_ns());
      const std::int64_t sleep_ns = pace_sleep_ns(
          written_samples, position, wall_clock_lead_samples, wall_clock_slack_samples);
      if (sleep_ns > 0) wait_ms(p, static_cast<double>(sleep_ns) / 1e6);
      return;
    }
    case Pacing::sound: {
      SoundRing& ring = p.shared.sound;
      const std::int64_t wait_start_ns = steady_ns();
      for (;;) {
        const std::uint32_t taken = ring.taken.load(std::memory_order_acquire);
        if (ring.written.load(std::memory_order_relaxed) - taken <= sound_ahead_samples) return;
        // A sound device that stopped asking (a suspended context, a lost output) must
        // not freeze the machine, which would then never see Esc: the wall clock takes
        // over for the rest of the run, from where the machine stands.
        const std::int64_t now_ns = steady_ns();
        if (now_ns - wait_start_ns > sound_stall_ns) {
          p.machine.pacing = Pacing::clock;
          p.machine.wall_clock.rebase(speaker_samples_before(m.now), now_ns);
          p.shared.sound_stalled.store(1, std::memory_order_relaxed);
          return;
        }
#ifdef __EMSCRIPTEN_PTHREADS__
        // The worklet wakes this wait when it takes samples.
        emscripten_futex_wait(&ring.taken, taken, 20.0);
#else
        // The page writes what the worklet took while it has its turn.
        wait_ms(p, 2);
#endif
      }
    }
  }
}

void run_whole(WebPlayer& p) {
  const RunEnd end = run_to_end(p.run);
  std::snprintf(p.shared.message.data(), p.shared.message.size(), "%s", end.message.c_str());
  p.shared.exit_code.store(end.status, std::memory_order_relaxed);
  p.shared.state.store(static_cast<std::int32_t>(RunState::ended), std::memory_order_release);
}

#ifdef __EMSCRIPTEN_PTHREADS__
void* machine_thread(void* context) {
  run_whole(*static_cast<WebPlayer*>(context));
  return nullptr;
}
#else
void run_on_page_thread(void* context) {
  auto& p = *static_cast<WebPlayer*>(context);
  p.machine.last_yield_ns = steady_ns();
  run_whole(p);
}
#endif

}  // namespace
}  // namespace quimbel

using quimbel::player;
using quimbel::WebPlayer;

extern "C" {

// Starts a run of the demo on a fresh machine with `directory` as DOS's current directory.
// pacing: 0 sound, 1 wall clock (silent), 2 none (silent); stop_at_frame > 0 shows only that
// frame and ends the run there; speaker_model: 0 clean, 1 line; cone: 0 none, 1 small.
// Returns 0, or -1 while a run is still going.
EMSCRIPTEN_KEEPALIVE int quimbel_start(const char* directory, int pacing, int stop_at_frame,
                                       int speaker_model, int cone) {
  WebPlayer& p = player();
  if (p.shared.state.load(std::memory_order_acquire) ==
      static_cast<std::int32_t>(quimbel::RunState::running))
    return -1;
  p.machine.pacing = static_cast<quimbel::Pacing>(pacing);
  p.machine.stop_at_frame = static_cast<std::uint32_t>(stop_at_frame > 0 ? stop_at_frame : 0);
  p.machine.wall_clock.start_wall_clock(quimbel::steady_ns());
  p.machine.last_pace_at = 0;
  p.shared.furthest.store(0);
  p.shared.picture_only.store(0);
  p.shared.message.fill(0);
  p.shared.exit_code.store(quimbel::exit_ok);
  p.shared.sound_stalled.store(0);
  p.shared.frames.newest_number.store(0);
  quimbel::handover_restart(p.machine.handover);
  p.shared.sound.held.store(0);

  quimbel::RunSetup setup;
  setup.directory = directory;
  setup.sound = p.machine.pacing == quimbel::Pacing::sound;
  setup.speaker = speaker_model == 1 ? quimbel::SpeakerModel::line : quimbel::SpeakerModel::clean;
  setup.cone = cone == 1 ? quimbel::SpeakerCone::small : quimbel::SpeakerCone::none;
  if (p.machine.stop_at_frame != 0) setup.esc_after_frame = p.machine.stop_at_frame;
  setup.start_frame = p.machine.stop_at_frame != 0
                          ? std::min(p.machine.start_frame, p.machine.stop_at_frame)
                          : p.machine.start_frame;
  // A run the visitor plays keeps snapshots, so that the inspector's strip goes back quickly.
  setup.rewind = p.machine.stop_at_frame == 0;
  setup.folder_in_messages = false;  // the page's own folder, not one the visitor knows
  quimbel::RunHooks hooks;
  hooks.frame.add([&p](const quimbel::Frame& frame) { quimbel::on_frame(p, frame); });
  hooks.want_frame = [&p](std::uint32_t number) { return quimbel::wants_frame(p, number); };
  // The page watches every run, so that the inspector can open at any frame.
  hooks.record.add([&p](const quimbel::FrameRecord& record) { quimbel::on_record(p, record); });
  hooks.sound.add([&p](const std::int16_t* samples, std::size_t count) {
    if (p.shared.picture_only.load(std::memory_order_relaxed) == 0)
      quimbel::to_ring(p.shared.sound, samples, count);
  });
  // Also what takes the page's keys.
  hooks.pace.add([&p](quimbel::Machine& m) { quimbel::on_pace(p, m); });
  hooks.motion.add([&p](quimbel::Motion motion) { quimbel::on_motion(p, motion); });
#ifndef __EMSCRIPTEN_PTHREADS__
  hooks.hold = [&p] { quimbel::wait_ms(p, quimbel::hold_poll_ms); };
#endif
  quimbel::run_start(p.run, setup, hooks);

  p.shared.state.store(static_cast<std::int32_t>(quimbel::RunState::running),
                       std::memory_order_release);
#ifndef __EMSCRIPTEN_PTHREADS__
  // From the browser's next turn on, as the machine's thread would start.
  emscripten_async_call(quimbel::run_on_page_thread, &p, 0);
  return 0;
#else
  // Detached: the page never joins, since its thread must never wait.
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, quimbel::machine_thread, &p) != 0) {
    std::snprintf(p.shared.message.data(), p.shared.message.size(),
                  "cannot start the machine's thread");
    p.shared.state.store(static_cast<std::int32_t>(quimbel::RunState::ended));
    return -1;
  }
  pthread_detach(thread);
  return 0;
#endif
}

// The runs started from now on are handed over from `frame` on (1: from the first), as
// --start-frame: what comes before it is run but not shown.
EMSCRIPTEN_KEEPALIVE void quimbel_begin_at(int frame) {
  player().machine.start_frame = static_cast<std::uint32_t>(frame > 1 ? frame : 1);
}

// 1 when the machine runs on a thread of its own (the worklet reads the ring itself), 0 when
// it shares the page's (the page forwards the sound).
EMSCRIPTEN_KEEPALIVE int quimbel_threads() {
#ifdef __EMSCRIPTEN_PTHREADS__
  return 1;
#else
  return 0;
#endif
}

// 0 idle, 1 running, 2 ended.
EMSCRIPTEN_KEEPALIVE int quimbel_state() {
  return player().shared.state.load(std::memory_order_acquire);
}
EMSCRIPTEN_KEEPALIVE int quimbel_exit_code() {
  return player().shared.exit_code.load();
}
EMSCRIPTEN_KEEPALIVE int quimbel_sound_stalled() {
  return player().shared.sound_stalled.load(std::memory_order_relaxed);
}
EMSCRIPTEN_KEEPALIVE const char* quimbel_message() {
  return player().shared.message.data();
}

// The newest finished frame (320x200 RGBA bytes) if one arrived since the last call, else 0.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* quimbel_take_frame() {
  return player().shared.frames.take();
}
EMSCRIPTEN_KEEPALIVE unsigned quimbel_frame_number() {
  return player().shared.frames.newest_number.load(std::memory_order_relaxed);
}

// The inspector: 1 opens it, 0 closes it, from the next frame on.
EMSCRIPTEN_KEEPALIVE void quimbel_inspect(int open) {
  player().shared.inspecting.store(open != 0 ? 1 : 0, std::memory_order_relaxed);
}
// Where pixel (x, y) of frame `frame` comes from (explain.h): its JSON line, a newline and the
// sentence, from a run of its own on `directory` to that frame, so it blocks the caller until
// then. Empty when the run does not reach the frame or the pixel is off the screen.
EMSCRIPTEN_KEEPALIVE const char* quimbel_explain(const char* directory, unsigned frame, int x,
                                                 int y) {
  WebPlayer& p = player();
  p.explained.clear();
  if (frame == 0 || x < 0 || x >= quimbel::screen_width || y < 0 || y >= quimbel::screen_height)
    return p.explained.c_str();
  const auto answers = quimbel::explain_by_run(directory, {{frame, x, y}});
  if (answers[0])
    p.explained =
        quimbel::explanation_json(*answers[0]) + "\n" + quimbel::explanation_sentence(*answers[0]);
  return p.explained.c_str();
}

// The newest panel (RGBA bytes, quimbel_panel_width x quimbel_panel_height) if one arrived
// since the last call, else 0; it is handed over just before its frame (or, for a frame shown
// with the inspector closed, as a pause holds at it). The frame numbers of the frame and the
// panel last taken say which belongs to which.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* quimbel_take_panel() {
  return player().shared.panels.take();
}
EMSCRIPTEN_KEEPALIVE unsigned quimbel_taken_frame_number() {
  return player().shared.frames.front_number();
}
EMSCRIPTEN_KEEPALIVE unsigned quimbel_taken_panel_number() {
  return player().shared.panels.front_number();
}
EMSCRIPTEN_KEEPALIVE unsigned quimbel_panel_number() {
  return player().shared.panels.newest_number.load(std::memory_order_relaxed);
}
// E: the event view (1) or the panel (0) from the next frame on. The inspector as it is now,
// drawn again on the page's thread with the pointer at (x, y) over the event view (-1: off
// it), as RGBA bytes; 0 while no frame was inspected. The frames to come keep the pointer.
EMSCRIPTEN_KEEPALIVE void quimbel_event_view(int on) {
  player().shared.inspector.event_view.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* quimbel_draw_inspector(int x, int y) {
  quimbel::InspectorShown& shown = player().shared.inspector;
  const std::lock_guard<std::mutex> hold(shown.lock);
  shown.pointer = {x, y};
  if (!shown.picture) return nullptr;
  draw_inspector(shown, shown.event_view.load(std::memory_order_relaxed) != 0, shown.pixels);
  quimbel::run_strip_draw(
      shown.pixels, shown.record.frame,
      std::max(player().shared.furthest.load(std::memory_order_relaxed), shown.record.frame));
  for (std::size_t i = 0; i < shown.rgba.size(); ++i)
    shown.rgba[i] = quimbel::to_rgba(shown.pixels[i]);
  return shown.rgba.data();
}
EMSCRIPTEN_KEEPALIVE int quimbel_panel_width() {
  return quimbel::panel_width;
}
EMSCRIPTEN_KEEPALIVE int quimbel_panel_height() {
  return quimbel::panel_height;
}

// Pause (1) and going on (0), and while paused one frame further: the player's, as in the
// window. A pause stays asked for across runs: the page lifts it when a run ends.
EMSCRIPTEN_KEEPALIVE void quimbel_pause(int paused) {
  quimbel::run_pause(player().run, paused != 0);
}
EMSCRIPTEN_KEEPALIVE void quimbel_step() {
  quimbel::run_step(player().run);
}

// Goes to frame `frame` of the run (run_seek): paused, it then holds there.
EMSCRIPTEN_KEEPALIVE void quimbel_seek(int frame) {
  quimbel::run_seek(player().run, static_cast<std::uint32_t>(frame > 1 ? frame : 1));
}
// 1: the run's sound is dropped, not played (the page goes back and forth, the picture alone).
EMSCRIPTEN_KEEPALIVE void quimbel_picture_only(int on) {
  player().shared.picture_only.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}
// The frame under the panel's pixel (x, y) on the inspector's strip of the run (run_strip.h),
// or 0 when the point is not on it; `dragging`: a drag begun on it goes on wherever the
// pointer is.
EMSCRIPTEN_KEEPALIVE unsigned quimbel_strip_frame(int x, int y, int dragging) {
  const std::uint32_t furthest = player().shared.furthest.load(std::memory_order_relaxed);
  if (furthest == 0 || (dragging == 0 && !quimbel::run_strip_contains(x, y))) return 0;
  return quimbel::run_strip_frame_at(x, furthest);
}

// A set-1 scan code from the page's keyboard; false when the queue is full. A run's start
// drops what waits.
EMSCRIPTEN_KEEPALIVE int quimbel_key(int code) {
  return quimbel::key_queue_push(player().run.keys, static_cast<std::uint8_t>(code)) ? 1 : 0;
}

// Where the worklet finds the ring: its four counters, and its `quimbel_ring_size` samples.
EMSCRIPTEN_KEEPALIVE void* quimbel_ring() {
  return &player().shared.sound;
}
EMSCRIPTEN_KEEPALIVE std::int16_t* quimbel_ring_samples() {
  return player().shared.sound.samples.data();
}
EMSCRIPTEN_KEEPALIVE int quimbel_ring_size() {
  return static_cast<int>(quimbel::ring_samples);
}
EMSCRIPTEN_KEEPALIVE int quimbel_sample_rate() {
  return static_cast<int>(quimbel::speaker_rate_hz);
}

}  // extern "C"

#include "host/window/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <SDL.h>
#include <pthread.h>

#include "host/data_folder.h"
#include "host/inspect/event_view.h"
#include "host/inspect/explain.h"
#include "host/inspect/handover.h"
#include "host/inspect/panel.h"
#include "host/inspect/run_strip.h"
#include "host/outputs/capture_folder.h"
#include "host/outputs/run_outputs.h"
#include "host/run/interrupt.h"
#include "host/run/run.h"
#include "host/run/steady_clock.h"
#include "host/shots.h"
#include "host/window/frame_mailbox.h"
#include "host/window/geometry.h"
#include "host/window/guarded.h"
#include "host/window/keymap.h"
#include "host/window/messages.h"
#include "host/window/pacer.h"
#include "host/window/player_key_codes.h"
#include "host/window/presenter.h"
#include "host/window/recorder.h"
#include "host/window/screenshot.h"
#include "host/window/sound_opening.h"
#include "host/window/sound_output.h"
#include "io/folder_watch.h"
#include "io/held_stderr.h"
#include "io/output_file.h"

namespace quimbel {
namespace {

constexpr std::int64_t quit_grace_ns = 3'000'000'000;  // Esc sent, then the machine is stopped
constexpr std::int64_t repeated_quit_ns =
    500'000'000;  // a second request this soon is the same one

// How soon the main thread looks at the window's events when no frame comes to wake it.
constexpr auto event_poll_interval = std::chrono::milliseconds(10);
// Waiting for the time of the frame it holds, the main thread looks at the events then, or
// after this long at most: frames come 14.3 ms apart, each a time to look, and a wake between
// two costs more than the frame.
constexpr auto frame_wait_limit = std::chrono::milliseconds(20);

// --watch: a changed data set is taken once no file of it has changed for this long (a build
// writes the five one after the other).
constexpr std::int64_t data_settle_ns = 100'000'000;

constexpr const char* window_title = "Quimbel";

// At the end the device plays what is queued; a device that takes nothing is not waited for
// longer than this.
constexpr std::int64_t sound_play_out_ns = 250'000'000;

constexpr int volume_step_percent = 10;
// Fast-forwarding, frames are shown at the display's rate: this one where it names none.
constexpr int default_refresh_rate_hz = 60;
// In a window the mouse pointer is hidden once it has not moved for this long; in full
// screen it is never shown.
constexpr std::int64_t pointer_idle_ns = 2'000'000'000;
constexpr std::int64_t notice_ns = 1'500'000'000;  // how long the title shows a change

// What the two threads share under the lock.
struct SharedState {
  // The main thread waits for a frame, the mailbox empty (while it waits for the time to show
  // the frame it has, a frame published does not wake it: on a virtual machine the futex
  // call costs the machine thread more than drawing the frame).
  bool main_wants_frame = false;
  bool machine_done = false;
  int exit_code = 0;  // written with machine_done
  // --watch: runs one after another. The main thread asks for the next (`restart`) or for
  // the end (`quitting`); the machine thread waits on `wake_machine` after a failed start.
  bool restart = false;
  bool quitting = false;
  std::string title;  // the window's title, when `title_changed`
  bool title_changed = false;
  // While the machine holds: the held frame's record and picture (none while it plays).
  FrameRecord held_record;
  std::shared_ptr<const PanelPicture> held_picture;
};

// The machine thread's; the pointers are set before it starts.
struct MachineSide {
  RunOutputs* outputs = nullptr;  // --video gets every frame, --trace every frame's record
  Run* run = nullptr;
  Pacer* pacer = nullptr;
  Recorder* recorder = nullptr;   // F9's film gets every frame too
  bool failure_shown = false;     // the title tells of a failed start
  ShownFrame* drawing = nullptr;  // the mailbox buffer the scan-out draws into
  InspectHandover handover;       // the frame in `drawing` waits for its record while inspected
  const std::vector<Shot>* shots = nullptr;  // --shot
  ShotsTaken shots_taken;
};

// The main thread's.
struct MainSide {
  // The panel of the frame it shows, where the presenter can upload it from without a copy.
  PanelPixels panel{};
};

// The window's two threads and what passes between them, in the presenter's shared memory
// where it has some. The main thread sleeps on `changed` until a frame is published or the
// machine is done (waking it through the X server's event queue instead would cost both
// threads a round of system calls every frame).
struct WindowThreads {
  // Without a lock: the frames, published by the machine thread and taken by the main
  // thread; and the inspector, opened and closed by the main thread and read by the machine
  // thread once a frame (an inspected frame is published with its panel once it has ended).
  Mailbox<ShownFrame> mailbox;
  std::atomic<bool> inspecting{false};
  Guarded<SharedState> shared;
  std::condition_variable changed;       // the main thread waits on it
  std::condition_variable wake_machine;  // the machine thread waits on it
  MachineSide machine;
  MainSide main;
};

void set_title(WindowThreads& threads, std::string title) {
  auto shared = threads.shared.lock();
  shared->title = std::move(title);
  shared->title_changed = true;
}

// The scan-out draws the next frame into the next buffer of the mailbox.
void draw_into_mailbox(WindowThreads& threads) {
  threads.machine.drawing = &threads.mailbox.back();
  run_lend_frame_buffer(*threads.machine.run, &threads.machine.drawing->frame);
}

// The frame was drawn straight into the mailbox's buffer; the next one goes to the next.
void publish(WindowThreads& threads, bool has_panel) {
  threads.machine.drawing->has_panel = has_panel;
  threads.mailbox.publish();
  draw_into_mailbox(threads);
  if (threads.machine.failure_shown) {
    threads.machine.failure_shown = false;
    set_title(threads, window_title);
  }
  // Published before the lock is taken: a main thread about to wait sees the frame, or has
  // said that it waits before this looks.
  const bool wake = threads.shared.lock()->main_wants_frame;
  if (wake) threads.changed.notify_one();
}

void on_frame(WindowThreads& threads, const Frame& frame) {
  MachineSide& machine = threads.machine;
  // A film that cannot be completed ends the run as Esc does.
  if (run_outputs_frame(*machine.outputs, frame)) run_send_key(*machine.run, esc_make_code);
  recorder_frame(*machine.recorder, frame, machine.run->samples_out);
  // The frame as the scan-out made it: the picture without anything the window draws over it.
  if (!machine.shots->empty()) shots_frame(machine.shots_taken, *machine.shots, frame);
  // Its time on the sound clock, which counts the device's samples.
  machine.drawing->due_sample = pacer_device_sample(*machine.pacer, frame.end_time);
  machine.drawing->fast = machine.pacer->fast_now;
  if (handover_frame(machine.handover, *machine.run->machine, *machine.run->demo, frame.number,
                     threads.inspecting.load(std::memory_order_relaxed))) {
    return;
  }
  publish(threads, false);
}

// As the next frame begins, before any of its lines is drawn: the buffer is still this one's.
// The record goes with the frame, for the main thread to draw the panel of if it shows it.
void on_record(WindowThreads& threads, const FrameRecord& record) {
  MachineSide& machine = threads.machine;
  run_outputs_record(*machine.outputs, record);
  HandoverRelease release = handover_record(machine.handover, record);
  if (!release.frame_goes) return;
  const bool has_panel = release.picture != nullptr;
  if (has_panel) {
    machine.drawing->record = record;
    machine.drawing->picture = std::move(release.picture);
  }
  publish(threads, has_panel);
}

// A machine that begins to hold leaves the held frame's record and picture where the main
// thread finds them.
void on_motion(WindowThreads& threads, Motion motion) {
  const InspectHandover& handover = threads.machine.handover;
  std::shared_ptr<const PanelPicture> held;
  if (motion == Motion::held) held = handover_held_picture(handover);
  auto shared = threads.shared.lock();
  if (held) shared->held_record = handover.last_record;
  shared->held_picture = std::move(held);
}

void no_display(const char* reason) {
  std::fprintf(stderr,
               "quimbel: cannot open a window: %s\n"
               "quimbel: without a display, run headless: quimbel --headless --frames N\n",
               reason);
}

// SDL falls back to drivers that draw nowhere when there is no display; those count as no
// display unless asked for by name.
bool shows_on_a_screen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (asked && SDL_strcasecmp(asked, driver) == 0) return true;
  return SDL_strcmp(driver, "offscreen") != 0 && SDL_strcmp(driver, "dummy") != 0 &&
         SDL_strcmp(driver, "evdev") != 0;
}

// The main thread's own: the window, the presenter, the frame on screen and the player's keys.
struct MainThread {
  const Options* options = nullptr;
  SDL_Window* window = nullptr;
  io::FolderWatch* watch = nullptr;  // --watch
  io::Settle data_settle{data_settle_ns};
  Presenter presenter;
  Run* run = nullptr;
  Pacer* pacer = nullptr;
  WindowThreads* threads = nullptr;
  const Frame* shown = nullptr;  // the frame last uploaded, valid until the next take
  bool shown_has_panel = false;  // its panel is the one uploaded
  int panel_scale = 0;           // the inspector's, while it is open
  // Where the window was, and its size, before the inspector widened it: closing the
  // inspector puts it back there.
  SDL_Rect before_inspector{};
  bool before_inspector_known = false;
  bool pending = false;  // uploaded and not yet shown
  std::int64_t due_ns = 0;
  bool redraw = false;
  std::uint32_t last_number = 0;
  std::uint64_t frames_shown = 0;
  std::uint64_t frames_dropped = 0;
  PanelMemo panel_memo;  // what the main side's panel buffer shows
  // A click on the picture with the inspector open: answered by a run of its own on another
  // thread, then shown over the panel until the inspector closes.
  std::atomic<bool> explaining_cancel{false};
  std::future<std::optional<PixelExplanation>> explaining;
  std::string explanation;
  // E: the inspector shows the event view; the frame it shows and the one before (which it
  // fades under), and where the pointer is over it.
  bool event_view = false;
  std::shared_ptr<const PanelPicture> inspected_picture;
  FrameRecord inspected;
  FrameRecord inspected_before;
  ViewPointer view_pointer;
  std::uint64_t panels_drawn = 0;  // the inspector's, and the host time they took
  std::int64_t panel_ns = 0;
  std::int64_t quit_requested_ns = 0;  // 0: no request yet
  std::int64_t sound_delay_samples = 0;
  std::int64_t started_ns = 0;                 // when the window began to open
  std::int64_t first_shown_ns = 0;             // when its first frame was shown (0: not yet)
  std::uint64_t shown_before_sound_clock = 0;  // frames shown before the picture followed the sound
  // The player's keys.
  SoundOutput* sound = nullptr;  // null: muted; else the device, perhaps not open
  Recorder* recorder = nullptr;
  std::string capture_dir;
  bool paused = false;
  // Going back: the frame last gone to, until it is on screen (0: none); the furthest frame
  // shown. While Backspace is held or the inspector's strip of the run is dragged along, the
  // machine holds, silent, at each frame gone to (and plays on after, if it played before).
  std::uint32_t sought = 0;
  std::uint32_t furthest = 0;
  bool rewinding = false;
  bool scrubbing = false;
  bool silent_seeking = false;
  bool resume_after_seeking = false;
  std::int64_t next_rewind_ns = 0;
  bool fast = false;  // fast-forward held
  std::int64_t last_show_ns = 0;
  int volume_percent = 100;
  bool muted = false;
  std::int64_t pointer_moved_ns = 0;  // the mouse's last motion over the window
  bool pointer_shown = true;
  std::string notice;  // shown in the title until `notice_until_ns`: "volume 70 %"
  std::int64_t notice_until_ns = 0;
  std::string run_title = window_title;  // the run's part of the title
  Messages messages;                     // over the picture
  bool recording = false;                // since frame `recording_from`
  std::uint32_t recording_from = 0;
  std::string title = window_title;  // as last set
};

void draw_inspector(MainThread& s);
void toggle_event_view(MainThread& s);
void point_at_event_view(MainThread& s, int x, int y);

void show_notice(MainThread& s, std::string notice) {
  s.notice = std::move(notice);
  s.notice_until_ns = steady_ns() + notice_ns;
}

// A message over the picture for two seconds, files named without their folders (the
// capture folder's full path would fill the picture).
void tell(MainThread& s, const std::string& text) {
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::size_t word_end = end > at && text[end - 1] == ':' ? end - 1 : end;
    const std::size_t slash = text.rfind('/', word_end == 0 ? 0 : word_end - 1);
    const std::size_t from =
        slash != std::string::npos && slash >= at && slash + 1 < word_end ? slash + 1 : at;
    line += (line.empty() ? "" : " ") + text.substr(from, end - from);
    at = end + 1;
  }
  messages_notice(s.messages, line, steady_ns());
}

// What the player says about its keys' work: done, on standard output unless the film or
// the trace is there; failed, on standard error; and over the picture.
void say(MainThread& s, const std::string& line, bool done = true) {
  std::FILE* out = !done || s.options->video == "-" || s.options->trace == "-" ? stderr : stdout;
  std::fprintf(out, "quimbel: %s\n", line.c_str());
  std::fflush(out);
  tell(s, line);
}

void send_bytes(MainThread& s, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) key_queue_push(s.run->keys, bytes[i]);
}

// Held, the machine runs flat out and the newest frame is shown once a refresh.
void set_fast(MainThread& s, bool fast) {
  s.fast = fast;
  s.pacer->fast.store(fast, std::memory_order_relaxed);
}

std::int64_t refresh_ns(const MainThread& s) {
  SDL_DisplayMode mode{};
  const int rate_hz = SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0
                          ? mode.refresh_rate
                          : default_refresh_rate_hz;
  return 1'000'000'000 / rate_hz;
}

void set_paused(MainThread& s, bool paused) {
  s.paused = paused;
  run_pause(*s.run, paused);
}

// The frame the player's next step back or forth counts from: the one gone to, or on screen.
std::uint32_t frame_at_hand(const MainThread& s) {
  if (s.sought != 0) return s.sought;
  return s.shown ? s.shown->number : 1;
}

// A recording holds the demo as it plays on, its sound in step with its picture: a jump
// would put a seam in it, or leave a film's sound behind its picture, so it ends first.
void end_recordings_at_jump(MainThread& s) {
  Recorder& r = *s.recorder;
  std::string line;
  if (r.sound) {
    const bool done = recorder_toggle_sound(r, s.capture_dir, line);
    say(s, line, done);
  }
  if (r.film) {
    const bool done = recorder_toggle_film(r, s.capture_dir, s.options->film, line);
    say(s, line, done);
  }
  if (r.picture) {
    const bool done = recorder_toggle_picture(r, s.capture_dir, line);
    say(s, line, done);
  }
}

void go_to_frame(MainThread& s, std::uint32_t frame) {
  end_recordings_at_jump(s);
  s.sought = std::max<std::uint32_t>(frame, 1);
  run_seek(*s.run, s.sought);
}

// The picture alone goes back and forth: the sound fades out where the machine holds, and
// comes back, faded in, where it plays on.
void begin_silent_seeking(MainThread& s) {
  if (s.silent_seeking) return;
  s.silent_seeking = true;
  s.resume_after_seeking = !s.paused;
  s.pacer->picture_only.store(true);
  if (!s.paused) run_pause(*s.run, true);
}

void end_silent_seeking(MainThread& s) {
  if (!s.silent_seeking || s.rewinding || s.scrubbing) return;
  s.silent_seeking = false;
  s.pacer->picture_only.store(false);
  if (s.resume_after_seeking && !s.paused) run_pause(*s.run, false);
}

// Backspace, held while playing.
void begin_rewind(MainThread& s) {
  if (s.paused || s.rewinding) return;
  begin_silent_seeking(s);
  s.rewinding = true;
  s.next_rewind_ns = steady_ns();
}

void end_rewind(MainThread& s) {
  if (!s.rewinding) return;
  s.rewinding = false;
  end_silent_seeking(s);
}

// The strip of the run let go.
void end_scrub(MainThread& s) {
  if (!s.scrubbing) return;
  s.scrubbing = false;
  end_silent_seeking(s);
}

// Backwards at twice the demo's pace: three frames every 20 ms, each a seek of a few ms.
constexpr std::int64_t rewind_interval_ns = 20'000'000;
constexpr std::uint32_t rewind_frames = 3;

void rewind_on(MainThread& s) {
  const std::int64_t now = steady_ns();
  if (!s.rewinding || now < s.next_rewind_ns) return;
  s.next_rewind_ns = now + rewind_interval_ns;
  const std::uint32_t at = frame_at_hand(s);
  if (at > 1) go_to_frame(s, at > rewind_frames ? at - rewind_frames : 1);
}

// Closing the window and Ctrl+C (or SIGTERM, SIGHUP) press Esc, so the demo ends through its
// own path. The key is left down: whenever the program next reads port 60h, it finds Esc's
// make code.
void request_quit(MainThread& s) {
  end_rewind(s);
  end_scrub(s);
  if (s.paused) set_paused(s, false);  // the demo must run to see Esc
  const std::int64_t now = steady_ns();
  if (s.quit_requested_ns == 0) {
    s.quit_requested_ns = now;
    io::output_stop();  // a machine thread waiting on a reader who takes nothing goes on
    s.threads->shared.lock()->quitting = true;
    s.threads->wake_machine.notify_one();
    const std::uint8_t esc = esc_make_code;
    send_bytes(s, &esc, 1);
  } else if (now - s.quit_requested_ns > repeated_quit_ns) {
    run_request_stop(*s.run);  // asked again: stop without waiting for the demo
    io::output_stop();
  }
}

void toggle_fullscreen(MainThread& s) {
  const bool full = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(s.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  s.redraw = true;
}

// The frame on screen, into the capture folder.
void take_screenshot(MainThread& s) {
  if (!s.shown) {
    std::fprintf(stderr, "quimbel: no frame has been shown yet; no screenshot\n");
    tell(s, "no frame has been shown yet; no screenshot");
    return;
  }
  ScreenshotNames names;
  std::string error;
  if (make_capture_folder(s.capture_dir, error) &&
      save_screenshot(*s.shown, s.capture_dir, recorder_stems(*s.recorder), names, error)) {
    say(s, "screenshot " + names.exact + " (320x200) and " + names.aspect + " in " + s.capture_dir);
    tell(s, "screenshot " + names.exact);
  } else {
    std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    tell(s, error);
  }
}

// The window widens by the panel, so the picture keeps its size: the panel at the picture's
// own scale where the desktop has room for it, smaller where it has not.
void toggle_inspector(MainThread& s) {
  const bool open = !s.threads->inspecting.load(std::memory_order_relaxed);
  s.threads->inspecting.store(open, std::memory_order_relaxed);
  if (!open && !s.explanation.empty()) {
    // The panel under it is drawn again when the inspector opens, held or playing.
    s.explanation.clear();
    s.shown_has_panel = false;
  }
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(s.window, &width, &height);
  const bool full = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (!open) {
    if (!full && s.before_inspector_known) {
      const SDL_Rect& was = s.before_inspector;
      SDL_SetWindowSize(s.window, was.w, was.h);
      SDL_SetWindowPosition(s.window, was.x, was.y);
    } else if (!full) {
      SDL_SetWindowSize(s.window, std::max(width - inspector_width * s.panel_scale, 1), height);
    }
    s.before_inspector_known = false;
    s.panel_scale = 0;
  } else if (full) {
    s.panel_scale = std::max(1, height / inspector_height);
  } else {
    SDL_Rect& was = s.before_inspector;
    SDL_GetWindowPosition(s.window, &was.x, &was.y);
    was.w = width;
    was.h = height;
    s.before_inspector_known = true;
    SDL_Rect usable{};
    const bool usable_known =
        SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(s.window), &usable) == 0;
    const int room = usable_known ? usable.w - width : inspector_width;
    s.panel_scale = panel_scale_for(std::max(1, height / aspect_height), room);
    const int wide = width + inspector_width * s.panel_scale;
    SDL_SetWindowSize(s.window, wide, height);
    // The wider window stays on the desktop: moved left as far as its right edge needs.
    const int right = usable.x + usable.w;
    if (usable_known && was.x + wide > right)
      SDL_SetWindowPosition(s.window, std::max(usable.x, right - wide), was.y);
  }
  s.redraw = true;
}

void toggle_sound_recording(MainThread& s) {
  std::string line;
  const bool done = recorder_toggle_sound(*s.recorder, s.capture_dir, line);
  say(s, line, done);
}

void toggle_film_recording(MainThread& s) {
  std::string line;
  const bool done = recorder_toggle_film(*s.recorder, s.capture_dir, s.options->film, line);
  say(s, line, done);
}

void toggle_picture_recording(MainThread& s) {
  std::string line;
  const bool done = recorder_toggle_picture(*s.recorder, s.capture_dir, line);
  say(s, line, done);
}

// A film or picture completed (or failed) meanwhile is told.
void tell_recorder_news(MainThread& s) {
  std::string line;
  bool ok = true;
  if (recorder_news(*s.recorder, line, ok)) say(s, line, ok);
}

void set_volume(MainThread& s, int percent, bool muted) {
  s.volume_percent = std::clamp(percent, 0, 100);
  s.muted = muted;
  if (s.sound) s.sound->volume_percent.store(muted ? 0 : s.volume_percent);
  show_notice(s,
              muted ? std::string("muted") : "volume " + std::to_string(s.volume_percent) + " %");
  if (!muted) tell(s, s.notice);  // muted is a lasting state
}

// A key the player keeps; `repeat` when the key is held down and repeats.
void player_key(MainThread& s, PlayerAction action, bool repeat) {
  switch (action) {
    case PlayerAction::pause:
      if (!repeat) set_paused(s, !s.paused);
      break;
    case PlayerAction::step:
      if (s.paused) run_step(*s.run);
      break;
    case PlayerAction::step_back:
      if (s.paused && frame_at_hand(s) > 1) go_to_frame(s, frame_at_hand(s) - 1);
      break;
    case PlayerAction::rewind:
      if (!repeat) begin_rewind(s);
      break;
    case PlayerAction::first_frame:
      if (!repeat && !s.rewinding) go_to_frame(s, 1);
      break;
    case PlayerAction::volume_up:
      set_volume(s, s.volume_percent + volume_step_percent, false);
      break;
    case PlayerAction::volume_down:
      set_volume(s, s.volume_percent - volume_step_percent, false);
      break;
    case PlayerAction::mute:
      if (!repeat) set_volume(s, s.volume_percent, !s.muted);
      break;
    case PlayerAction::record_picture:
      if (!repeat) toggle_picture_recording(s);
      break;
    case PlayerAction::record_film:
      if (!repeat) toggle_film_recording(s);
      break;
    case PlayerAction::record_sound:
      if (!repeat) toggle_sound_recording(s);
      break;
    case PlayerAction::fullscreen:
      if (!repeat) toggle_fullscreen(s);
      break;
    case PlayerAction::screenshot:
      if (!repeat) take_screenshot(s);
      break;
    case PlayerAction::inspector:
      if (!repeat) toggle_inspector(s);
      break;
    case PlayerAction::event_view:
      if (!repeat) toggle_event_view(s);
      break;
    case PlayerAction::fast_forward:  // handle_key: as long as it is held
    case PlayerAction::demo_key:
      break;
  }
}

void handle_key(MainThread& s, const SDL_KeyboardEvent& key) {
  const bool down = key.type == SDL_KEYDOWN;
  if (const std::optional<PlayerAction> action = player_action(key.keysym.sym, key.keysym.mod)) {
    if (*action == PlayerAction::fast_forward)
      set_fast(s, down);
    else if (down)
      player_key(s, *action, key.repeat != 0);
    if (!down && *action == PlayerAction::rewind) end_rewind(s);
    return;
  }
  // With --watch there may be no demo to hear Esc (the machine waits for files after a failed
  // start): Esc asks to quit, as closing the window does.
  if (down && s.watch && key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
    if (key.repeat == 0) request_quit(s);
    return;
  }
  if (down && key.keysym.scancode == SDL_SCANCODE_ESCAPE && key.repeat == 0) {
    // The demo sees Esc only once the machine thread is not waiting on an output's reader.
    io::output_stop();
    // Esc while paused goes on, so the demo sees it and ends.
    end_rewind(s);
    end_scrub(s);
    if (s.paused) set_paused(s, false);
  }
  std::uint8_t bytes[max_key_bytes];
  send_bytes(s, bytes, set1_bytes(key.keysym.scancode, down, bytes));
}

// The inspector's strip of the run: a press on it goes to the frame under the pointer, and
// the drag after it to each frame the pointer passes.
void scrub_to(MainThread& s, int window_x) {
  int x = 0;
  int y = 0;
  presenter_panel_point(s.presenter, s.panel_scale, window_x, 0, x, y);
  const std::uint32_t frame = run_strip_frame_at(x, s.furthest);
  if (frame != frame_at_hand(s)) go_to_frame(s, frame);
}

void press_on_panel(MainThread& s, int window_x, int window_y) {
  s.pointer_moved_ns = steady_ns();
  int x = 0;
  int y = 0;
  if (s.rewinding || s.furthest == 0 || !s.threads->inspecting.load(std::memory_order_relaxed) ||
      !presenter_panel_point(s.presenter, s.panel_scale, window_x, window_y, x, y) ||
      !run_strip_contains(x, y)) {
    return;
  }
  begin_silent_seeking(s);
  s.scrubbing = true;
  scrub_to(s, window_x);
}

// The explanation over the panel as it is now, paused or playing.
void show_explanation(MainThread& s) {
  if (s.event_view && s.inspected_picture) {  // an explanation is the panel's: back to it
    s.event_view = false;
    draw_inspector(s);
    s.redraw = true;
    return;
  }
  presenter_wait_panel_read(s.presenter);
  panel_draw_explanation(s.explanation, s.threads->main.panel, &s.panel_memo);
  presenter_upload_panel(s.presenter, s.threads->main.panel);
  s.redraw = true;
}

// The pixel under a click on the picture, in the frame shown, asked of a run of its own.
void explain_click(MainThread& s, const SDL_MouseButtonEvent& click) {
  if (click.button != SDL_BUTTON_LEFT || !s.shown ||
      !s.threads->inspecting.load(std::memory_order_relaxed) || s.explaining.valid()) {
    return;
  }
  PixelAsk ask;
  ask.frame = s.shown->number;
  if (!presenter_frame_point(s.presenter, s.panel_scale, click.x, click.y, ask.x, ask.y)) return;
  s.explanation = "Pixel " + std::to_string(ask.x) + "," + std::to_string(ask.y) + " of frame " +
                  std::to_string(ask.frame) + ": running the demo to that frame...";
  show_explanation(s);
  s.explaining_cancel.store(false);
  s.explaining = std::async(std::launch::async, [dir = s.options->dir, ask, &s] {
    return explain_by_run(dir.empty() ? std::string(".") : dir, {ask}, &s.explaining_cancel)[0];
  });
}

void take_explanation(MainThread& s) {
  if (!s.explaining.valid() ||
      s.explaining.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  const std::optional<PixelExplanation> e = s.explaining.get();
  if (!s.threads->inspecting.load(std::memory_order_relaxed)) return;
  s.explanation = e ? explanation_sentence(*e) : "That frame could not be run again.";
  show_explanation(s);
}

void handle_event(MainThread& s, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      request_quit(s);
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) request_quit(s);
      // A key let go elsewhere is never heard.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        end_rewind(s);
        end_scrub(s);
      }
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) point_at_event_view(s, -1, -1);
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        s.redraw = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      handle_key(s, e.key);
      break;
    case SDL_MOUSEMOTION:
      s.pointer_moved_ns = steady_ns();
      if (s.scrubbing) scrub_to(s, e.motion.x);
      point_at_event_view(s, e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT) press_on_panel(s, e.button.x, e.button.y);
      explain_click(s, e.button);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT) end_scrub(s);
      break;
    default:
      break;
  }
}

// The inspector's pixels for the frame kept in s.inspected: its panel or its event view.
void draw_inspector(MainThread& s) {
  const std::int64_t start_ns = steady_ns();
  presenter_wait_panel_read(s.presenter);
  if (s.event_view) {
    const bool before = s.inspected_before.frame + 1 == s.inspected.frame;
    event_view_draw(s.inspected, before ? &s.inspected_before : nullptr, s.view_pointer,
                    s.threads->main.panel);
    s.panel_memo.valid = false;  // the panel is drawn whole when it comes back
  } else {
    panel_draw(*s.inspected_picture, s.inspected, s.threads->main.panel, &s.panel_memo);
  }
  run_strip_draw(s.threads->main.panel, s.inspected.frame, std::max(s.furthest, s.inspected.frame));
  // A pixel's explanation shows over the panel (the event view has the grid there).
  if (!s.event_view && !s.explanation.empty())
    panel_draw_explanation(s.explanation, s.threads->main.panel, &s.panel_memo);
  presenter_upload_panel(s.presenter, s.threads->main.panel);
  s.panel_ns += steady_ns() - start_ns;
  ++s.panels_drawn;
}

void show_panel(MainThread& s, const std::shared_ptr<const PanelPicture>& picture,
                const FrameRecord& record) {
  if (record.frame != s.inspected.frame) {
    std::swap(s.inspected_before, s.inspected);
    s.inspected = record;
  }
  s.inspected_picture = picture;
  draw_inspector(s);
}

void toggle_event_view(MainThread& s) {
  s.event_view = !s.event_view;
  if (s.shown_has_panel && s.inspected_picture) {
    draw_inspector(s);
    s.redraw = true;
  }
}

// The pointer over the event view lists the events under it: window coordinates to the
// panel's own pixels, as the presenter lays the panel out.
void point_at_event_view(MainThread& s, int x, int y) {
  if (!s.event_view || !s.shown_has_panel || !s.inspected_picture || s.panel_scale == 0) return;
  ViewPointer p;
  int px = 0;
  int py = 0;
  if (x >= 0 && presenter_panel_point(s.presenter, s.panel_scale, x, y, px, py)) {
    p.x = px;
    p.y = py;
  }
  if (p.x == s.view_pointer.x && p.y == s.view_pointer.y) return;
  s.view_pointer = p;
  draw_inspector(s);
  s.redraw = true;
}

// A frame published while the inspector was closed came without its panel; if the machine
// holds at it, the held record and picture are its own.
void show_held_frame_panel(MainThread& s) {
  if (!s.paused || !s.shown || s.shown_has_panel ||
      !s.threads->inspecting.load(std::memory_order_relaxed)) {
    return;
  }
  auto shared = s.threads->shared.lock();
  if (!shared->held_picture || shared->held_record.frame != s.shown->number) return;
  show_panel(s, shared->held_picture, shared->held_record);
  s.shown_has_panel = true;
  s.redraw = true;
}

// When a frame's picture goes with its sound: the synthesis puts a sound out a fixed delay
// after its emulated time.
std::int64_t frame_due_ns(const MainThread& s, const ShownFrame& f) {
  return s.pacer->clock().time_of(f.due_sample + s.sound_delay_samples);
}

void take_frame(MainThread& s) {
  // Emulated: each in turn, at its own time. Newest: the latest one whose time has come at
  // this refresh (the machine runs some frames ahead; older ones due are skipped), and while
  // paused the latest one made.
  Mailbox<ShownFrame>& box = s.threads->mailbox;
  if (!box.peek_next()) return;
  presenter_wait_frame_read(s.presenter);  // the take gives the frame shown back
  const ShownFrame* shown = box.take_next();
  if (shown->fast) {
    for (const ShownFrame* next = box.peek_next(); next && next->fast; next = box.peek_next())
      shown = box.take_next();
  } else if (s.options->present == Present::newest) {
    const std::int64_t now = steady_ns();
    for (const ShownFrame* next = box.peek_next();
         next && (s.paused || s.silent_seeking || frame_due_ns(s, *next) <= now);
         next = box.peek_next()) {
      shown = box.take_next();
    }
  }
  const Frame* f = &shown->frame;
  // A frame gone to, or passed fast-forwarding, is not a frame dropped.
  if (s.last_number != 0 && f->number > s.last_number + 1 && s.sought == 0 && !shown->fast) {
    s.frames_dropped += f->number - s.last_number - 1;
  }
  s.last_number = f->number;
  if (f->number == s.sought) s.sought = 0;
  s.furthest = std::max(s.furthest, f->number);
  s.shown = f;
  presenter_upload(s.presenter, *f);
  // Only the frames shown have their panels drawn, here, where the frame's record waits.
  s.shown_has_panel = shown->has_panel;
  if (shown->has_panel) show_panel(s, shown->picture, shown->record);
  s.pending = true;
  // Paused, the sound clock stands still: a step's frame is shown at once. Fast-forwarding,
  // once a refresh: a presenter that waits for vsync keeps to it by itself.
  if (s.paused || s.silent_seeking || (shown->fast && s.presenter.vsync))
    s.due_ns = 0;
  else
    s.due_ns = shown->fast ? s.last_show_ns + refresh_ns(s) : frame_due_ns(s, *shown);
}

// --watch: once a changed set of data files has settled, the run fades out and the next one
// starts on a fresh machine (or, after a failed start, the waiting machine thread tries again).
void look_at_data_files(MainThread& s) {
  io::FolderChanges changes;
  io::watch_poll(*s.watch, 0, changes);
  bool data_changed = changes.folder;
  // A build puts its record in place after its files: once it changes, the set is whole and
  // there is nothing to wait for.
  bool build_done = false;
  for (const std::string& name : changes.names) {
    data_changed |= is_data_file_name(name);
    build_done |= name == build_record_name;
  }
  const std::int64_t now = steady_ns();
  if (build_done)
    s.data_settle.pending = false;
  else if (data_changed)
    io::settle_note(s.data_settle, now);
  if (!(build_done || io::settle_due(s.data_settle, now)) || s.quit_requested_ns != 0) return;
  if (s.paused) set_paused(s, false);  // a held machine cannot fade out; the new set plays
  // A film is one run: the next one's times start again.
  if (s.recorder->film) toggle_film_recording(s);
  s.threads->shared.lock()->restart = true;
  s.pacer->fade_out.store(true);
  s.threads->wake_machine.notify_one();
}

// The run's title ("Quimbel", or why a --watch start failed) and what the player is doing:
// "Quimbel - paused - recording - volume 70 %".
void update_title(MainThread& s) {
  {
    auto shared = s.threads->shared.lock();
    if (shared->title_changed) s.run_title = shared->title;
    shared->title_changed = false;
  }
  std::string title = s.run_title;
  if (s.paused) title += " - paused";
  if (s.rewinding) title += " - rewinding";
  if (recorder_active(*s.recorder)) title += " - recording";
  if (!s.notice.empty() && steady_ns() < s.notice_until_ns) title += " - " + s.notice;
  if (title == s.title) return;
  SDL_SetWindowTitle(s.window, title.c_str());
  s.title = title;
}

// What the messages over the picture say now; a change is drawn at once, paused or not.
void update_messages(MainThread& s) {
  const bool recording = recorder_active(*s.recorder);
  const std::uint32_t frame = s.shown ? s.shown->number : 0;
  if (recording && !s.recording) s.recording_from = frame;
  s.recording = recording;
  std::vector<std::string> lasting;
  if (s.paused) lasting.emplace_back("paused");
  if (s.fast) lasting.emplace_back("fast forward");
  if (s.muted) lasting.emplace_back("muted");
  if (recording) {
    const std::int64_t frames = frame > s.recording_from ? frame - s.recording_from : 0;
    const std::int64_t seconds = frames * time_per_frame / time_per_second;
    char line[40];
    std::snprintf(line, sizeof line, "recording %lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    lasting.emplace_back(line);
  }
  if (!messages_update(s.messages, lasting, steady_ns())) return;
  presenter_upload_overlay(s.presenter, s.messages.pixels, s.messages.used);
  s.redraw = true;
}

// Sleeps until a frame arrives, the pending frame is due, the machine is done, or it is
// time to look at the events; returns false when the machine is done.
bool wait_for_work(MainThread& s) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + event_poll_interval;
  if (s.pending) {
    deadline = std::min(clock::now() + frame_wait_limit,
                        clock::time_point(std::chrono::nanoseconds(s.due_ns)));
  }
  if (s.quit_requested_ns != 0) {
    deadline = std::min(
        deadline, clock::time_point(std::chrono::nanoseconds(s.quit_requested_ns + quit_grace_ns)));
  }
  WindowThreads& threads = *s.threads;
  auto shared = threads.shared.lock();
  shared->main_wants_frame = !s.pending;
  threads.changed.wait_until(shared.hold, deadline, [&] {
    return shared->machine_done || (!s.pending && threads.mailbox.peek_next());
  });
  shared->main_wants_frame = false;
  return !shared->machine_done;
}

void update_pointer(MainThread& s) {
  const bool full = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN) != 0;
  const bool shown = !full && steady_ns() - s.pointer_moved_ns < pointer_idle_ns;
  if (shown == s.pointer_shown) return;
  SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  s.pointer_shown = shown;
}

void main_loop(MainThread& s) {
  while (wait_for_work(s)) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle_event(s, e);
    if (interrupt_take()) request_quit(s);
    if (s.watch) look_at_data_files(s);
    tell_recorder_news(s);
    update_title(s);
    update_messages(s);
    update_pointer(s);
    rewind_on(s);
    if (!s.pending) take_frame(s);
    show_held_frame_panel(s);
    take_explanation(s);
    if (s.pending && steady_ns() >= s.due_ns) {
      presenter_show(s.presenter, s.panel_scale);
      s.last_show_ns = steady_ns();
      if (s.frames_shown == 0) s.first_shown_ns = s.last_show_ns;
      ++s.frames_shown;
      if (!s.pacer->on_sound_clock.load(std::memory_order_relaxed))
        s.shown_before_sound_clock = s.frames_shown;
      s.pending = false;
      s.redraw = false;
    } else if (s.redraw && s.shown) {
      presenter_show(s.presenter, s.panel_scale);
      s.redraw = false;
    }
    if (s.quit_requested_ns != 0 && steady_ns() - s.quit_requested_ns > quit_grace_ns) {
      run_request_stop(*s.run);
    }
  }
}

// With the start: when the first frame was shown, the device opened and the sound joined.
void print_stats(const MainThread& s, const Pacer& pacer, std::int64_t opened_ns) {
  const SoundOutput* sound = pacer.sound;
  const PaceStats& p = pacer.stats;
  const double average_ms = p.pace_points ? 1000.0 * static_cast<double>(p.lag_sum_samples) /
                                                static_cast<double>(p.pace_points) / speaker_rate_hz
                                          : 0.0;
  const double worst_ms = 1000.0 * static_cast<double>(p.lag_worst_samples) / speaker_rate_hz;
  char latency[64] = " (no sound device)";
  if (sound) {
    const double ms =
        1000.0 *
        static_cast<double>(pacer.lead_samples + pacer.slack_samples + sound->chunk_samples) /
        speaker_rate_hz;
    std::snprintf(latency, sizeof latency, ", sound queued at most %.0f ms ahead", ms);
  }
  std::fprintf(stderr,
               "quimbel: %llu frames shown, %llu dropped; %llu sound underruns%s; emulation lag "
               "%.2f ms on average, %.2f ms at worst; drawn by the %s\n",
               static_cast<unsigned long long>(s.frames_shown),
               static_cast<unsigned long long>(s.frames_dropped),
               static_cast<unsigned long long>(sound ? sound->underruns.load() : 0), latency,
               average_ms, worst_ms, presenter_name(s.presenter));
  const auto ms = [&](std::int64_t ns) { return static_cast<double>(ns - s.started_ns) / 1e6; };
  std::string start = "quimbel: first frame shown after " +
                      (s.first_shown_ns ? std::to_string(std::lround(ms(s.first_shown_ns))) + " ms"
                                        : std::string("none"));
  if (opened_ns != 0) {
    start += "; sound device opened after " + std::to_string(std::lround(ms(opened_ns))) + " ms";
  }
  if (pacer.sound_clock_ns != 0) {
    start += "; the sound joined at sample " + std::to_string(pacer.joined_sample) +
             ", on the sound clock after " + std::to_string(std::lround(ms(pacer.sound_clock_ns))) +
             " ms and " + std::to_string(s.shown_before_sound_clock) + " frames";
  }
  std::fprintf(stderr, "%s\n", start.c_str());
  if (s.panels_drawn > 0) {
    std::fprintf(stderr, "quimbel: the inspector drew and uploaded %llu panels, %.0f us each\n",
                 static_cast<unsigned long long>(s.panels_drawn),
                 static_cast<double>(s.panel_ns) / 1000.0 / static_cast<double>(s.panels_drawn));
  }
}

// The machine thread: the demo on a fresh machine; with `watch`, again whenever the main
// thread asks (the data files changed), until it ends by itself or the user quits. A start
// that fails is told on stderr and in the title, and the thread waits for the next change.
// Returns the exit status of the last run.
int play_runs(WindowThreads& threads, Run& run, Pacer& pacer, const RunSetup& setup,
              const RunHooks& hooks, bool watch) {
  for (;;) {
    run_start(run, setup, hooks);
    draw_into_mailbox(threads);
    const RunEnd end = run_to_end(run);

    bool ends = false;
    bool restart = false;
    {
      auto shared = threads.shared.lock();
      ends = !watch || shared->quitting || end.status == exit_ok;
      restart = !ends && shared->restart;
      if (restart) shared->restart = false;
    }
    if (ends) return run_report(end);
    if (!restart) {
      // It stopped by itself, before or after its start: say why, and wait for new files.
      run_report(end);
      set_title(threads, std::string(window_title) + ": " + end.message);
      threads.machine.failure_shown = true;
      auto shared = threads.shared.lock();
      threads.wake_machine.wait(shared.hold, [&] { return shared->restart || shared->quitting; });
      if (shared->quitting) return end.status;
      shared->restart = false;
    }
    pacer_next_run(pacer);
  }
}

// The frames go to the mailbox, the sound and the pace to the pacer; the window always
// watches, so that I can open the inspector at any frame. The pacer hears of a frame first:
// a run's first one sets the run's count against the sound clock's.
RunHooks window_hooks(WindowThreads& threads, Pacer& pacer) {
  RunHooks hooks;
  pacer_attach(pacer, hooks);
  hooks.frame.add([&threads](const Frame& frame) { on_frame(threads, frame); });
  hooks.record.add([&threads](const FrameRecord& record) { on_record(threads, record); });
  hooks.motion.add([&threads](Motion motion) { on_motion(threads, motion); });
  return hooks;
}

// What run_window holds of SDL, the presenter and the sound device, let go in one place, the
// last taken first, whichever way it returns. What the threads share lives in the presenter's
// shared memory, so it goes before the presenter.
struct WindowTeardown {
  bool sdl = false;
  SDL_Window* window = nullptr;
  Presenter* presenter = nullptr;   // open
  SoundOpening* opening = nullptr;  // begun
  SoundOutput* sound = nullptr;
  std::unique_ptr<WindowThreads, void (*)(WindowThreads*)> threads{nullptr, [](WindowThreads*) {}};

  WindowTeardown() = default;
  WindowTeardown(const WindowTeardown&) = delete;
  WindowTeardown& operator=(const WindowTeardown&) = delete;
  ~WindowTeardown() {
    close_sound();
    threads.reset();
    if (presenter) presenter_close(*presenter);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
  }
  void close_sound() {
    if (opening && sound_opening_end(*opening)) sound_close(*sound);
    opening = nullptr;
  }
};

bool start_sdl() {
  int started = 0;
  {
    io::HeldStderr held;  // the display libraries' own complaints while SDL probes them
    // Ctrl+C, SIGTERM and SIGHUP are ours (interrupt.h), all three as closing the window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  if (started != 0) no_display(SDL_GetError());
  return started == 0;
}

// The window, hidden, at the scale asked for or the largest that fits; null after telling why.
SDL_Window* open_window(const Options& options, int& panel_scale) {
  // With the inspector open from the start, the picture and its panel share the desktop.
  SDL_Rect usable{};
  const bool usable_known = SDL_GetDisplayUsableBounds(0, &usable) == 0;
  int scale = static_cast<int>(options.scale);
  if (scale == 0) {
    scale = !usable_known     ? 2
            : options.inspect ? largest_scale(usable.w / 2, usable.h)
                              : largest_scale(usable.w, usable.h);
  }
  panel_scale = !options.inspect
                    ? 0
                    : panel_scale_for(scale, usable_known ? usable.w - aspect_width * scale
                                                          : inspector_width * scale);
  const int window_width = aspect_width * scale + inspector_width * panel_scale;
  // Hidden until the way of drawing is settled; made for OpenGL from the start, so that
  // SDL need not recreate it for the renderer (the window would vanish and come back).
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_width,
                       aspect_height * scale, flags | SDL_WINDOW_OPENGL);
  if (!window) {
    window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              window_width, aspect_height * scale, flags);
  }
  if (!window) {
    no_display(SDL_GetError());
    return nullptr;
  }
  SDL_SetWindowMinimumSize(window, frame_width, frame_height);
  return window;
}

}  // namespace

int run_window(const Options& options) {
  auto state = std::make_unique<MainThread>();
  MainThread& s = *state;
  s.options = &options;
  s.started_ns = steady_ns();
  s.event_view = options.inspector_shows == InspectorShows::events;
  auto sound = std::make_unique<SoundOutput>();
  RunOutputs outputs;
  SoundOpening opening;  // ended by the teardown
  WindowTeardown teardown;
  if (!start_sdl()) return exit_usage;
  teardown.sdl = true;
  // The device opens while the window does, and the machine starts without waiting for it.
  if (!options.mute) {
    const int percent = static_cast<int>(options.volume);
    sound->volume_percent.store(percent);
    sound->gain_percent = percent;
    sound->gain = static_cast<float>(percent) / 100.0f;
    sound_opening_begin(opening, *sound);
    teardown.opening = &opening;
    teardown.sound = sound.get();
  }
  if (!shows_on_a_screen()) {
    no_display("no X11 or Wayland display could be reached");
    return exit_usage;
  }
  s.window = open_window(options, s.panel_scale);
  if (!s.window) return exit_usage;
  teardown.window = s.window;
  std::string error;
  if (!presenter_open(s.presenter, s.window, options.filter, options.scale_mode,
                      sizeof(WindowThreads), error)) {
    no_display(error.c_str());
    return exit_usage;
  }
  teardown.presenter = &s.presenter;

  SDL_ShowWindow(s.window);

  // The frames live where the presenter can upload them from without a copy, if it can.
  void* shared = presenter_shared_memory(s.presenter);
  teardown.threads = {
      shared ? new (shared) WindowThreads : new WindowThreads,
      shared ? [](WindowThreads* l) { l->~WindowThreads(); } : [](WindowThreads* l) { delete l; }};
  WindowThreads& threads = *teardown.threads;
  RunOutputFiles files;
  files.trace = options.trace;
  files.trace_chrome_events = options.trace_format == TraceFormat::perfetto;
  // Line by line: a trace on standard output or a pipe can be read as the demo plays.
  files.trace_each_frame = true;
  files.video = options.video;
  files.film = options.film;
  if (!run_outputs_open(outputs, files)) return exit_output_failed;
  threads.machine.outputs = &outputs;
  threads.inspecting.store(options.inspect, std::memory_order_relaxed);
  auto recorder = std::make_unique<Recorder>();
  auto pacer = std::make_unique<Pacer>();
  pacer->device = options.mute ? nullptr : sound.get();
  pacer->recorder = recorder.get();
  pacer->outputs = &outputs;
  auto run = std::make_unique<Run>();
  pacer->run = run.get();
  s.run = run.get();
  s.pacer = pacer.get();
  s.threads = &threads;
  s.sound = pacer->device;
  s.recorder = recorder.get();
  s.capture_dir = options.capture_dir;
  s.messages.shown = options.messages;
  s.volume_percent = static_cast<int>(options.volume);
  s.pointer_moved_ns = steady_ns();

  RunSetup setup;
  setup.directory = options.dir;
  // The speaker is synthesised whatever the device and the volume: F9 and F10 may record it.
  setup.sound = true;
  setup.speaker = options.speaker;
  setup.cone = options.cone;
  if (options.frames_given) setup.esc_after_frame = options.frames;
  setup.start_frame = options.start_frame;
  setup.rewind = true;
  const RunHooks hooks = window_hooks(threads, *pacer);
  threads.machine.run = run.get();
  threads.machine.pacer = pacer.get();
  threads.machine.recorder = recorder.get();
  threads.machine.shots = &options.shots;
  shots_begin(threads.machine.shots_taken, options.shots);
  s.sound_delay_samples = setup.sound ? speaker_delay_samples : 0;

  io::FolderWatch watch;
  if (options.watch) {
    if (!io::watch_open(watch, options.dir, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
    } else {
      s.watch = &watch;
    }
  }

  std::thread machine_thread([&] {
    pthread_setname_np(pthread_self(), "machine");
    const int code = play_runs(threads, *run, *pacer, setup, hooks, s.watch != nullptr);
    {
      auto shared = threads.shared.lock();
      shared->exit_code = code;
      shared->machine_done = true;
    }
    threads.changed.notify_one();
  });

  interrupt_watch_begin();
  main_loop(s);
  s.explaining_cancel.store(true);  // a pixel still being explained is not waited for
  machine_thread.join();
  // A signal while the files are finished lets them complete; a second one ends it at once.
  interrupt_finishing_begin();
  io::watch_close(watch);

  // What is queued (some 40 ms) is heard to its end, faded out, rather than cut off.
  if (pacer->sound) sound_play_out(*pacer->sound, pacer->written_samples, sound_play_out_ns);
  teardown.close_sound();
  if (options.stats) print_stats(s, *pacer, opening.done_ns.load());
  int exit_code = threads.shared.lock()->exit_code;
  for (const RecorderLine& line : recorder_finish(*recorder)) {
    say(s, line.text, line.ok);
    if (!line.ok && exit_code == exit_ok) exit_code = exit_output_failed;
  }
  exit_code = run_outputs_finish(outputs, exit_code);
  exit_code = shots_report(threads.machine.shots_taken, options.shots, exit_code);
  interrupt_watch_end();
  return exit_code;
}

}  // namespace quimbel

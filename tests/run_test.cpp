// The core of a run that every front end shares: the key rule as port 60h shows it, the
// sound handed over up to the machine's time, Esc after a frame, the pace point's keys and
// stop, pause and frame step, and how a failed start is told.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/run/run.h"
#include "platform/pc.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

struct Arrival {
  EmuTime at;
  std::uint8_t code;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

// A keyboard interrupt handler like the BIOS's: reads port 60h and acknowledges.
void log_key(Machine& m, void* context) {
  static_cast<std::vector<Arrival>*>(context)->push_back({m.now, in8(m, 0x60)});
  out8(m, 0x20, 0x20);
}

// What port 60h shows, with times from the program's start, while `feed` pushes and
// delivers keys on a fresh machine.
std::vector<Arrival> keys_seen(const std::function<void(Machine&, KeyQueue&, EmuTime)>& feed) {
  auto m = std::make_unique<Machine>();
  machine_power_on(*m, ".");
  KeyQueue keys;
  std::vector<Arrival> seen;
  run_as_program(*m, [&](Machine& mm) {
    dos_set_vector(mm, 9, machine_register_handler(mm, log_key, &seen));
    const EmuTime start = mm.now;
    feed(mm, keys, start);
    for (Arrival& a : seen) a.at -= start;
  });
  return seen;
}

// The bytes are pushed in groups, each group delivered at its time as a pace point would.
struct KeyCase {
  const char* name;
  std::vector<std::pair<EmuTime, std::vector<std::uint8_t>>> pushes;
  std::vector<Arrival> expected;
};

TEST(KeyRule, BreaksWaitForTheirOwnMakeAndBytesGoOutOneByteTimeApart) {
  constexpr EmuTime ms = from_ms(1);
  const KeyCase cases[] = {
      {"a tap shorter than a frame", {{0, {0x1E, 0x9E}}}, {{0, 0x1E}, {40 * ms, 0x9E}}},
      {"two keys rolled",
       {{0, {0x1E, 0x1F, 0x9E, 0x9F}}},
       {{0, 0x1E}, {ms, 0x1F}, {40 * ms, 0x9E}, {41 * ms, 0x9F}}},
      {"a key held past the hold",
       {{0, {0x1E}}, {100 * ms, {0x9E}}},
       {{0, 0x1E}, {100 * ms, 0x9E}}},
      {"an extended key: prefixes hold nothing",
       {{0, {0xE0, 0x48, 0xE0, 0xC8}}},
       {{0, 0xE0}, {ms, 0x48}, {2 * ms, 0xE0}, {41 * ms, 0xC8}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Arrival> seen = keys_seen([&](Machine& m, KeyQueue& keys, EmuTime start) {
      for (const auto& [at, codes] : c.pushes) {
        machine_idle_until(m, start + at);
        for (std::uint8_t code : codes) ASSERT_TRUE(key_queue_push(keys, code));
        key_queue_deliver(keys, m);
      }
      machine_idle_until(m, start + 200 * ms);
    });
    // Each byte is read within the interrupt's entry after it arrives.
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].code, c.expected[i].code) << i;
      EXPECT_GE(seen[i].at, c.expected[i].at) << i;
      EXPECT_LT(seen[i].at, c.expected[i].at + from_us(20)) << i;
    }
  }
}

TEST(KeyRule, WhatTheControllerCannotHoldWaitsInOrder) {
  const std::vector<Arrival> seen = keys_seen([](Machine& m, KeyQueue& keys, EmuTime start) {
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(key_queue_push(keys, static_cast<std::uint8_t>(i % 80)));
    while (m.now < start + from_ms(400)) {
      key_queue_deliver(keys, m);
      machine_idle_until(m, m.now + pace_interval);
    }
  });
  ASSERT_EQ(seen.size(), 200u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].code, i % 80) << i;
}

struct Watch {
  Run* run = nullptr;
  std::vector<std::uint32_t> frames;
  std::int64_t samples = 0;
  int paces = 0;
  int esc_at_pace = -1;   // push Esc through the key queue at this pace point
  int stop_at_pace = -1;  // ask the run to stop at this one
};

void watch_pace(Watch& w) {
  if (w.paces == w.esc_at_pace) key_queue_push(w.run->keys, esc_make_code);
  if (w.paces == w.stop_at_pace) run_request_stop(*w.run);
  ++w.paces;
}

RunHooks watching(Watch& w, bool pace) {
  RunHooks hooks;
  hooks.frame.add([&w](const Frame& f) { w.frames.push_back(f.number); });
  hooks.sound.add(
      [&w](const std::int16_t*, std::size_t n) { w.samples += static_cast<std::int64_t>(n); });
  if (pace) hooks.pace.add([&w](Machine&) { watch_pace(w); });
  return hooks;
}

TEST(Run, EscAfterAFrameEndsTheDemoWithAllItsSoundHandedOver) {
  TempDir dir;
  write_empty_startup_files(dir);
  auto run = std::make_unique<quimbel::Run>();
  // Twice on one Run: a run starts again on a fresh machine.
  for (const std::uint32_t last : {5u, 2u}) {
    Watch w;
    RunSetup setup;
    setup.directory = dir.str();
    setup.sound = true;
    setup.esc_after_frame = last;
    run_start(*run, setup, watching(w, false));
    const RunEnd end = run_to_end(*run);
    EXPECT_EQ(end.status, exit_ok);
    EXPECT_EQ(end.message, "");
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 1; n <= last; ++n) expected.push_back(n);
    EXPECT_EQ(w.frames, expected);
    EXPECT_EQ(w.samples, speaker_samples_before(run->machine->now));
    EXPECT_EQ(run->samples_out, w.samples);
  }
}

// A second listener is bound beside the first: both hear every event, the first added first
// (the window's pacer tells the device where the sound ends before the window looks).
TEST(Run, EveryListenerOfAnEventHearsItInTheOrderAdded) {
  Watch w;
  RunHooks hooks = watching(w, true);
  std::vector<std::string> heard;
  hooks.frame.add([&](const Frame& f) { heard.push_back("a" + std::to_string(f.number)); });
  hooks.frame.add([&](const Frame& f) { heard.push_back("b" + std::to_string(f.number)); });
  std::int64_t second_samples = 0;
  hooks.sound.add(
      [&](const std::int16_t*, std::size_t n) { second_samples += static_cast<std::int64_t>(n); });
  TempDir dir;
  write_empty_startup_files(dir);
  RunSetup setup;
  setup.esc_after_frame = 4;
  setup.directory = dir.str();
  setup.sound = true;
  auto run = std::make_unique<quimbel::Run>();
  w.run = run.get();
  run_start(*run, setup, hooks);
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  EXPECT_EQ(w.frames, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3", "a4", "b4"}));
  EXPECT_GT(w.paces, 0);
  EXPECT_EQ(second_samples, w.samples);
  EXPECT_EQ(second_samples, speaker_samples_before(run->machine->now));
}

TEST(Run, PacePointsTakeTheHostsKeysAndItsStop) {
  TempDir dir;
  write_empty_startup_files(dir);
  auto run = std::make_unique<quimbel::Run>();
  RunSetup setup;
  setup.directory = dir.str();

  Watch keyed;
  keyed.run = run.get();
  keyed.esc_at_pace = 100;  // 200 ms in: the demo is in its frame loop
  run_start(*run, setup, watching(keyed, true));
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  EXPECT_GT(keyed.frames.size(), 5u);

  Watch stopped;
  stopped.run = run.get();
  stopped.stop_at_pace = 100;
  run_start(*run, setup, watching(stopped, true));
  const RunEnd end = run_to_end(*run);
  EXPECT_EQ(end.status, exit_machine_halted);
  EXPECT_EQ(end.message, "the emulated machine stopped: stopped by the host");
  EXPECT_EQ(stopped.paces, 101);
}

TEST(Run, AHaltedRunsSoundFadesOutAfterTheHalt) {
  // A tone loud from the start: four timer ticks high, four low (2 kHz).
  TempDir dir;
  write_empty_startup_files(dir);
  std::vector<std::uint8_t> tone(100'000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 4) % 2 ? 10 : 60;
  dir.write("quimbel.snd", tone);
  // Stopped by the host mid-tone, and stopped by the emulated time running out.
  struct Case {
    const char* name;
    bool by_host;
  };
  for (const Case c : {Case{"stopped by the host", true}, Case{"time limit", false}}) {
    SCOPED_TRACE(c.name);
    auto run = std::make_unique<quimbel::Run>();
    std::vector<std::int16_t> sound;
    RunSetup setup;
    setup.directory = dir.str();
    setup.sound = true;
    RunHooks hooks;
    hooks.sound.add([&sound](const std::int16_t* samples, std::size_t n) {
      sound.insert(sound.end(), samples, samples + n);
    });
    Watch w;
    w.run = run.get();
    w.stop_at_pace = c.by_host ? 250 : -1;
    hooks.pace.add([&w](Machine&) { watch_pace(w); });
    run_start(*run, setup, hooks);
    if (!c.by_host) {
      run->machine->halt_at = run->machine->now + from_ms(500);
      machine_update_host_event(*run->machine);
      machine_reschedule(*run->machine);
    }
    const RunEnd end = run_to_end(*run);
    ASSERT_EQ(end.status, exit_machine_halted);
    // The tone was loud up to the halt; after it the sound goes on a little, fading to
    // silence, without a jump.
    const std::int64_t halted = speaker_samples_before(run->machine->now);
    ASSERT_GT(run->end_time, run->machine->now);
    ASSERT_EQ(static_cast<std::int64_t>(sound.size()), speaker_samples_before(run->end_time));
    const auto loud = *std::max_element(sound.begin() + halted - 480, sound.begin() + halted);
    ASSERT_GT(loud, 10'000);
    EXPECT_EQ(sound.back(), 0);
    int biggest_step = 0;
    for (auto i = static_cast<std::size_t>(halted); i < sound.size(); ++i)
      biggest_step = std::max(biggest_step, std::abs(sound[i] - sound[i - 1]));
    // The tone's own steps are smoothed by the synthesis; the fade makes none larger.
    int tone_step = 0;
    for (auto i = static_cast<std::size_t>(halted - 480); i < static_cast<std::size_t>(halted); ++i)
      tone_step = std::max(tone_step, std::abs(sound[i] - sound[i - 1]));
    EXPECT_LE(biggest_step, tone_step);
    EXPECT_LT(std::abs(sound[sound.size() - 8]), loud / 20);
  }
}

TEST(Run, AFailedStartNamesTheFileAndWhereTheDesktopLooked) {
  TempDir dir;
  auto run = std::make_unique<quimbel::Run>();
  RunSetup setup;
  setup.directory = dir.str();
  for (const bool folder : {true, false}) {
    setup.folder_in_messages = folder;
    run_start(*run, setup, RunHooks{});
    const RunEnd end = run_to_end(*run);
    EXPECT_EQ(end.status, exit_start_failed);
    EXPECT_EQ(end.message, folder ? "cannot open QUIMBEL.CRV in " + dir.str() + ": no such file"
                                  : "cannot open QUIMBEL.CRV: no such file");
  }
}

// A run on a machine thread of its own, as a real-time front end has it, watched from the
// test's thread: every frame, the sound, and each change of motion with the time it came.
class ThreadedRun {
 public:
  struct Change {
    Motion motion;
    EmuTime at;
    std::size_t frames;    // shown by then
    std::int64_t samples;  // handed over by then
  };

  explicit ThreadedRun(const std::string& directory) {
    RunSetup setup;
    setup.directory = directory;
    setup.sound = true;
    RunHooks hooks;
    hooks.frame.add([this](const Frame& f) {
      std::lock_guard<std::mutex> hold(lock_);
      frames_.push_back({f.number, f.end_time});
      changed_.notify_all();
    });
    hooks.sound.add([this](const std::int16_t*, std::size_t n) {
      std::lock_guard<std::mutex> hold(lock_);
      samples_ += static_cast<std::int64_t>(n);
    });
    hooks.pace.add([](Machine&) {});
    hooks.motion.add([this](Motion motion) {
      std::lock_guard<std::mutex> hold(lock_);
      changes_.push_back({motion, run.machine->now, frames_.size(), samples_});
      changed_.notify_all();
    });
    run_start(run, setup, hooks);
    thread_ = std::thread([this] { end_ = run_to_end(run); });
  }
  ~ThreadedRun() {
    if (thread_.joinable()) {
      run_request_stop(run);
      thread_.join();
    }
  }

  void wait_for_frames(std::size_t count) {
    wait_until([&] { return frames_.size() >= count; });
  }
  // The changes of motion from the `from`th on, once there are `count` more of them.
  std::vector<Change> changes(std::size_t from, std::size_t count) {
    wait_until([&] { return changes_.size() >= from + count; });
    std::lock_guard<std::mutex> hold(lock_);
    return {changes_.begin() + static_cast<std::ptrdiff_t>(from), changes_.end()};
  }
  std::size_t change_count() {
    std::lock_guard<std::mutex> hold(lock_);
    return changes_.size();
  }
  std::vector<std::pair<std::uint32_t, EmuTime>> frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  RunEnd join() {
    thread_.join();
    return end_;
  }

  Run run;

 private:
  // Waits (at most 10 s of the host's time) until `done` holds; it runs under the lock.
  void wait_until(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(lock_);
    ASSERT_TRUE(changed_.wait_for(hold, std::chrono::seconds(10), done)) << "timed out";
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, EmuTime>> frames_;  // number, end time
  std::int64_t samples_ = 0;
  std::vector<Change> changes_;
  std::thread thread_;
  RunEnd end_;
};

TEST(Run, APausedMachineHoldsItsTimeAndEachStepShowsExactlyOneFrameWithItsSound) {
  TempDir dir;
  write_empty_startup_files(dir);
  ThreadedRun r(dir.str());
  r.wait_for_frames(5);

  run_pause(r.run, true);
  const ThreadedRun::Change held = r.changes(0, 1)[0];
  EXPECT_EQ(held.motion, Motion::held);
  // It finished the frame it was drawing and held at the pace point after it, with all the
  // sound up to there handed over.
  EXPECT_LE(held.at - r.frames()[held.frames - 1].second, pace_interval);
  EXPECT_EQ(held.samples, speaker_samples_before(held.at));

  ThreadedRun::Change last = held;
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    const std::size_t seen = r.change_count();
    run_step(r.run);
    const std::vector<ThreadedRun::Change> c = r.changes(seen, 2);
    ASSERT_EQ(c[0].motion, Motion::stepping);
    ASSERT_EQ(c[1].motion, Motion::held);
    // Nothing moved while it held; the step showed one frame, then held at the pace point
    // after it, with the sound up to there.
    EXPECT_EQ(c[0].at, last.at);
    EXPECT_EQ(c[0].frames, last.frames);
    EXPECT_EQ(c[1].frames, last.frames + 1);
    const EmuTime frame_end = r.frames()[c[1].frames - 1].second;
    EXPECT_GT(frame_end, last.at);
    EXPECT_LE(c[1].at - frame_end, pace_interval);
    EXPECT_EQ(c[1].samples, speaker_samples_before(c[1].at));
    last = c[1];
  }

  const std::size_t seen = r.change_count();
  run_pause(r.run, false);
  const ThreadedRun::Change playing = r.changes(seen, 1)[0];
  EXPECT_EQ(playing.motion, Motion::playing);
  EXPECT_EQ(playing.at, last.at);
  EXPECT_EQ(playing.frames, last.frames);
  ASSERT_TRUE(key_queue_push(r.run.keys, esc_make_code));
  EXPECT_EQ(r.join().status, exit_ok);
  // The frames went on from where they stood, none twice and none left out.
  const auto frames = r.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].first, i + 1);
}

TEST(Run, AStopEndsAHeldMachine) {
  TempDir dir;
  write_empty_startup_files(dir);
  ThreadedRun r(dir.str());
  run_pause(r.run, true);
  ASSERT_EQ(r.changes(0, 1)[0].motion, Motion::held);
  run_request_stop(r.run);
  const RunEnd end = r.join();
  EXPECT_EQ(end.status, exit_machine_halted);
  EXPECT_EQ(end.message, "the emulated machine stopped: stopped by the host");
}

}  // namespace
}  // namespace quimbel::test

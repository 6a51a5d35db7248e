// Going back and forth in a run of the default content: after every seek, each frame, its
// record and every sample are those of a run that never went back.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/run/run.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

const std::string default_data = QUIMBEL_BINARY_DIR "/data";
constexpr std::uint32_t run_frames = 1500;  // some 21 s: ten snapshots

// A run of the default demo with sound that presses Esc after `frames`, keeping snapshots when
// `rewind`.
RunSetup run_setup(std::uint32_t frames, bool rewind) {
  RunSetup setup;
  setup.directory = default_data;
  setup.sound = true;
  setup.esc_after_frame = frames;
  setup.rewind = rewind;
  return setup;
}

std::uint64_t fnv(const void* bytes, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// What a record says, as one hash: the frame's scan, every event and count, what the CPU did,
// the demo's values.
std::uint64_t record_hash(const FrameRecord& r) {
  std::vector<std::uint64_t> fields = {r.frame,
                                       static_cast<std::uint64_t>(r.scan.start_time),
                                       r.scan.start_address,
                                       r.scan.panning,
                                       static_cast<std::uint64_t>(r.curve_record),
                                       r.text_position,
                                       r.scroll_phase,
                                       r.sound_block,
                                       r.sound_position,
                                       r.timer_interrupts};
  for (const VgaWrite& w : r.vga_writes) {
    fields.push_back(static_cast<std::uint64_t>(w.at));
    fields.push_back(w.port << 16 | w.index << 8 | w.value);
  }
  for (const PwmCount& c : r.pwm_counts) {
    fields.push_back(static_cast<std::uint64_t>(c.at));
    fields.push_back(c.count);
  }
  for (const VramRun& v : r.vram_runs) {
    fields.push_back(static_cast<std::uint64_t>(v.at));
    fields.push_back(static_cast<std::uint64_t>(v.end));
    fields.push_back(static_cast<std::uint64_t>(v.offset) << 32 | v.bytes);
  }
  for (const InterruptTaken& i : r.interrupts) {
    fields.push_back(static_cast<std::uint64_t>(i.at));
    fields.push_back(static_cast<std::uint64_t>(i.end));
    fields.push_back(static_cast<std::uint64_t>(i.irq));
  }
  for (const StatusRead& s : r.status_reads) {
    fields.push_back(static_cast<std::uint64_t>(s.at));
    fields.push_back(s.value);
  }
  for (const CpuSpan& c : r.cpu) {
    fields.push_back(static_cast<std::uint64_t>(c.from));
    fields.push_back(static_cast<std::uint64_t>(c.until));
    fields.push_back(static_cast<std::uint64_t>(c.what));
  }
  return fnv(fields.data(), fields.size() * sizeof fields[0]);
}

// An unbroken run: each frame's and record's hash by its number, every sample, and how many
// samples had been handed over when each frame was.
struct Unbroken {
  std::vector<std::uint64_t> frames{0};  // index 0 unused
  std::vector<std::uint64_t> records{0};
  std::vector<std::int16_t> samples;
  std::vector<std::int64_t> samples_at_frame{0};  // after frame n's hand-over
};

Unbroken unbroken_run() {
  Unbroken u;
  const RunSetup setup = run_setup(run_frames, false);
  RunHooks hooks;
  hooks.frame.add([&u](const Frame& f) {
    EXPECT_EQ(f.number, u.frames.size());
    u.frames.push_back(fnv(f.pixels.data(), sizeof f.pixels));
    u.samples_at_frame.push_back(static_cast<std::int64_t>(u.samples.size()));
  });
  hooks.sound.add([&u](const std::int16_t* samples, std::size_t n) {
    u.samples.insert(u.samples.end(), samples, samples + n);
  });
  hooks.record.add([&u](const FrameRecord& r) { u.records.push_back(record_hash(r)); });
  auto run = std::make_unique<quimbel::Run>();
  run_start(*run, setup, hooks);
  EXPECT_EQ(run_to_end(*run).status, exit_ok);
  return u;
}

const Unbroken& unbroken() {
  static const Unbroken u = unbroken_run();
  return u;
}

// A run that seeks: at each trigger frame it asks for the target that `choose` names (from
// the snapshots it holds by then); everything handed over is checked against the unbroken run.
struct Seek {
  const char* name;
  std::uint32_t at_frame;
  std::function<std::uint32_t(const SnapshotStore&)> choose;
  bool goes_back;  // to a snapshot or to power-on, rather than on from where it is
};

struct SeekingRun {
  const Unbroken* u = nullptr;
  quimbel::Run* run = nullptr;
  std::vector<Seek> seeks;
  std::size_t next_seek = 0;
  std::uint32_t expected_frame = 1;  // the next frame to be handed over
  bool sound_starts = false;         // the next samples are the first after a seek
  std::int64_t expected_sample = 0;
  std::uint32_t target = 0;
  std::uint32_t frames_seen = 0;
  std::int64_t samples_seen = 0;
  std::vector<std::uint32_t> targets;
};

void on_seeking_frame(SeekingRun& s, const Frame& f) {
  const Unbroken& u = *s.u;
  ASSERT_EQ(f.number, s.expected_frame);
  ASSERT_LT(f.number, u.frames.size());
  EXPECT_EQ(fnv(f.pixels.data(), sizeof f.pixels), u.frames[f.number]) << "frame " << f.number;
  ++s.expected_frame;
  ++s.frames_seen;
  if (s.next_seek < s.seeks.size() && f.number == s.seeks[s.next_seek].at_frame) {
    const Seek& seek = s.seeks[s.next_seek++];
    s.target = seek.choose(*s.run->snapshots);
    s.targets.push_back(s.target);
    s.expected_frame = s.target;
    s.sound_starts = true;
    s.expected_sample = u.samples_at_frame[s.target - 1];
    run_seek(*s.run, s.target);
  }
}

void on_seeking_sound(SeekingRun& s, const std::int16_t* samples, std::size_t n) {
  const Unbroken& u = *s.u;
  const std::int64_t first = s.run->samples_out - static_cast<std::int64_t>(n);
  if (s.sound_starts) {
    // The sound goes on from the end of the frame before the one sought.
    EXPECT_EQ(first, s.expected_sample) << "after the seek to frame " << s.target;
    s.sound_starts = false;
  }
  ASSERT_LE(first + static_cast<std::int64_t>(n), static_cast<std::int64_t>(u.samples.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (samples[i] != u.samples[static_cast<std::size_t>(first) + i]) {
      ADD_FAILURE() << "sample " << first + static_cast<std::int64_t>(i) << " differs ("
                    << s.targets.size() << " seeks made)";
      return;
    }
  }
  s.samples_seen += static_cast<std::int64_t>(n);
}

void on_seeking_record(SeekingRun& s, const FrameRecord& r) {
  ASSERT_LT(r.frame, s.u->records.size());
  EXPECT_EQ(record_hash(r), s.u->records[r.frame]) << "record of frame " << r.frame;
}

// The snapshot at index i of those kept, by the frames shown when it was taken.
std::uint32_t snapshot_frames(const SnapshotStore& store, std::size_t i) {
  EXPECT_GT(store.snapshots.size(), i);
  return store.snapshots.at(i).frames;
}

TEST(Seek, FramesRecordsAndSoundAfterEverySeekAreThoseOfARunThatNeverWentBack) {
  const Unbroken& u = unbroken();
  ASSERT_EQ(u.frames.size(), run_frames + 1);
  SeekingRun s;
  s.u = &u;
  s.seeks = {
      {"back to frame 1", 400, [](const SnapshotStore&) { return 1u; }, true},
      // The first frame a snapshot can bring back, and the last frame before the next one.
      {"just after a snapshot", 600,
       [](const SnapshotStore& st) { return snapshot_frames(st, 2) + 2; }, true},
      {"just before a snapshot", 700,
       [](const SnapshotStore& st) { return snapshot_frames(st, 3) + 1; }, true},
      // Ahead of the newest snapshot: on from where the run is.
      {"forward", 720, [](const SnapshotStore&) { return 900u; }, false},
      {"back a frame", 1000, [](const SnapshotStore&) { return 999u; }, true},
      {"back a long way", 1100, [](const SnapshotStore&) { return 150u; }, true},
      // From there, forward past snapshots taken before: the nearest of them is restored.
      {"forward to a snapshot", 200,
       [](const SnapshotStore& st) { return snapshot_frames(st, 6) + 5; }, true},
      {"to the frame shown", 1200, [](const SnapshotStore&) { return 1200u; }, true},
  };
  const RunSetup setup = run_setup(run_frames, true);
  RunHooks hooks;
  hooks.frame.add([&s](const Frame& f) { on_seeking_frame(s, f); });
  hooks.sound.add(
      [&s](const std::int16_t* samples, std::size_t n) { on_seeking_sound(s, samples, n); });
  hooks.record.add([&s](const FrameRecord& r) { on_seeking_record(s, r); });
  auto run = std::make_unique<quimbel::Run>();
  s.run = run.get();
  run_start(*run, setup, hooks);
  ASSERT_EQ(run_to_end(*run).status, exit_ok);

  EXPECT_EQ(s.next_seek, s.seeks.size());
  std::uint32_t went_back = 0;
  for (const Seek& seek : s.seeks) went_back += seek.goes_back;
  EXPECT_EQ(run->seeks_done, went_back);
  EXPECT_EQ(s.expected_frame, run_frames + 1);  // and the run went on to its end
  // Ten snapshots at 2 s, the first at the frame loop's first pass.
  EXPECT_GE(run->snapshots->snapshots.size(), 10u);
  EXPECT_EQ(run->snapshots->snapshots.front().frames, 0u);
  EXPECT_EQ(s.targets[1], snapshot_frames(*run->snapshots, 2) + 2);
}

// A run on a thread of its own with pace points, as the window has it, paused and sent to
// frames from the test's thread.
struct HeldRun {
  const Unbroken* u = nullptr;
  quimbel::Run run;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::uint32_t> frames;  // as handed over
  std::vector<Motion> motions;
  int sample_faults = 0;

  // Waits (at most 10 s of the host's time) until `done` holds; it runs under the lock.
  void wait_until(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), done)) << "timed out";
  }
  std::size_t motion_count() {
    std::lock_guard<std::mutex> hold(lock);
    return motions.size();
  }
  std::size_t frame_count() {
    std::lock_guard<std::mutex> hold(lock);
    return frames.size();
  }
  // Holding again after the `seen`th change of motion.
  void wait_held_after(std::size_t seen) {
    wait_until([&] { return motions.size() > seen && motions.back() == Motion::held; });
  }
};

TEST(Seek, APausedRunGoesToTheFrameSoughtAndHoldsRightAfterIt) {
  const Unbroken& u = unbroken();
  HeldRun r;
  r.u = &u;
  const RunSetup setup = run_setup(run_frames, true);
  RunHooks hooks;
  hooks.frame.add([&r](const Frame& f) {
    EXPECT_EQ(fnv(f.pixels.data(), sizeof f.pixels), r.u->frames.at(f.number)) << f.number;
    std::lock_guard<std::mutex> hold(r.lock);
    r.frames.push_back(f.number);
    r.changed.notify_all();
  });
  hooks.sound.add([&r](const std::int16_t* samples, std::size_t n) {
    const std::int64_t first = r.run.samples_out - static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < n; ++i)
      r.sample_faults += samples[i] != r.u->samples.at(static_cast<std::size_t>(first) + i);
  });
  hooks.pace.add([](Machine&) {});
  hooks.motion.add([&r](Motion motion) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.motions.push_back(motion);
    r.changed.notify_all();
  });
  run_start(r.run, setup, hooks);
  std::thread machine([&] { EXPECT_EQ(run_to_end(r.run).status, exit_ok); });

  r.wait_until([&] { return r.frames.size() >= 700; });
  run_pause(r.run, true);
  r.wait_held_after(0);
  // Back, back to the first, forward past snapshots, forward past the newest one, and one
  // step back: each time the frame sought is the only one handed over, and the run holds.
  for (std::uint32_t target : {300u, 1u, 640u, 900u, 899u}) {
    SCOPED_TRACE(target);
    const std::size_t frames_before = r.frame_count();
    const std::size_t seen = r.motion_count();
    run_seek(r.run, target);
    r.wait_held_after(seen);
    std::lock_guard<std::mutex> hold(r.lock);
    ASSERT_EQ(r.frames.size(), frames_before + 1);
    EXPECT_EQ(r.frames.back(), target);
    EXPECT_EQ(r.motions[seen], Motion::stepping);
  }
  // A step goes on to the next frame; playing, to the end.
  const std::size_t seen = r.motion_count();
  run_step(r.run);
  r.wait_held_after(seen);
  EXPECT_EQ(r.frames.back(), 900u);
  run_pause(r.run, false);
  machine.join();
  EXPECT_EQ(r.sample_faults, 0);
  ASSERT_EQ(r.frames.back(), run_frames);
  // From the last frame sought on, every frame in turn.
  const std::size_t from = r.frames.size() - (run_frames - 900 + 1);
  for (std::size_t i = from; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i], 900 + (i - from));
}

// Frames a second of the adapter: 125,875 / 1,796.
constexpr std::uint32_t frame_at_s(double seconds) {
  return static_cast<std::uint32_t>(seconds * 125'875 / 1'796);
}

TEST(Seek, SnapshotsKeepToTheirMemoryEvenlyInTheDenseSpanAndStillBringBackTheRun) {
  // Given four emulated minutes, with room for some 20 snapshots, a dense span of a minute
  // and two older snapshots kept,
  constexpr std::uint32_t last_frame = frame_at_s(240);
  const std::uint32_t targets[] = {frame_at_s(50), frame_at_s(215)};  // older, dense
  constexpr std::size_t window = 20'000;  // samples compared after each seek
  SnapshotLimits limits;
  limits.memory = std::size_t{1280} << 10;
  limits.dense_span = from_ms(60'000);
  limits.old_kept = 2;

  // the unbroken run's frames sought and the sound after each,
  struct Expected {
    std::uint64_t frame = 0;
    std::int64_t first_sample = 0;
    std::vector<std::int16_t> samples;
  } expected[2];
  {
    const RunSetup setup = run_setup(last_frame, false);
    RunHooks hooks;
    quimbel::Run* run_seen = nullptr;
    hooks.want_frame = [&](std::uint32_t n) { return n == targets[0] || n == targets[1]; };
    hooks.frame.add([&](const Frame& f) {
      for (int i = 0; i < 2; ++i) {
        if (f.number + 1 == targets[i]) expected[i].first_sample = run_seen->samples_out;
        if (f.number == targets[i]) expected[i].frame = fnv(f.pixels.data(), sizeof f.pixels);
      }
    });
    hooks.sound.add([&](const std::int16_t* samples, std::size_t n) {
      const std::int64_t first = run_seen->samples_out - static_cast<std::int64_t>(n);
      for (Expected& e : expected) {
        for (std::size_t i = 0; i < n; ++i) {
          const std::int64_t at = first + static_cast<std::int64_t>(i) - e.first_sample;
          if (e.first_sample > 0 && at >= 0 && at < static_cast<std::int64_t>(window))
            e.samples.push_back(samples[i]);
        }
      }
    });
    auto run = std::make_unique<quimbel::Run>();
    run_seen = run.get();
    run_start(*run, setup, hooks);
    ASSERT_EQ(run_to_end(*run).status, exit_ok);
    ASSERT_EQ(expected[1].samples.size(), window);
  }

  // when a run that keeps snapshots within those limits goes back to each,
  const RunSetup setup = run_setup(last_frame, true);
  auto run = std::make_unique<quimbel::Run>();
  std::size_t seek = 0;
  bool sought = false;
  std::size_t most_memory = 0;
  std::vector<std::int16_t> heard;
  RunHooks hooks;
  hooks.frame.add([&](const Frame& f) {
    if (f.number % 35 == 0) most_memory = std::max(most_memory, snapshot_memory(*run->snapshots));
    if (!sought && f.number == last_frame - 10) {
      // then the older snapshots are few and the last minute's evenly spread,
      const std::vector<RunSnapshot>& snaps = run->snapshots->snapshots;
      const EmuTime newest = snaps.back().at;
      std::size_t old = 0;
      std::vector<EmuTime> gaps;
      for (std::size_t i = 1; i < snaps.size(); ++i) {
        if (newest - snaps[i].at > limits.dense_span) {
          ++old;
        } else {
          gaps.push_back(snaps[i].at - snaps[i - 1].at);
        }
      }
      EXPECT_EQ(snaps.front().frames, 0u);  // the first is always kept
      EXPECT_LE(old, limits.old_kept);
      ASSERT_GE(gaps.size(), 10u);
      const EmuTime widest = *std::max_element(gaps.begin(), gaps.end());
      const EmuTime even = limits.dense_span / static_cast<EmuTime>(gaps.size());
      EXPECT_LE(widest, 4 * even);
      sought = true;
      run_seek(*run, targets[0]);
      return;
    }
    if (seek < 2 && f.number == targets[seek]) {
      EXPECT_EQ(fnv(f.pixels.data(), sizeof f.pixels), expected[seek].frame) << seek;
    }
  });
  hooks.sound.add([&](const std::int16_t* samples, std::size_t n) {
    if (!sought || seek >= 2) return;
    const std::int64_t first = run->samples_out - static_cast<std::int64_t>(n);
    if (heard.empty()) {
      EXPECT_EQ(first, expected[seek].first_sample) << seek;
    }
    heard.insert(heard.end(), samples, samples + n);
    if (heard.size() < window) return;
    heard.resize(window);
    // each brings back the frame and the sound after it exactly.
    EXPECT_EQ(heard, expected[seek].samples) << seek;
    heard.clear();
    if (++seek < 2) {
      run_seek(*run, targets[seek]);
    } else {
      run->setup.esc_after_frame = targets[1] + 100;
    }
  });
  run_start(*run, setup, hooks);
  run->snapshots->limits = limits;
  ASSERT_EQ(run_to_end(*run).status, exit_ok);
  EXPECT_EQ(seek, 2u);
  EXPECT_LE(most_memory, limits.memory);
  EXPECT_GT(most_memory, limits.memory * 9 / 10);  // the limit was reached
}

}  // namespace
}  // namespace quimbel::test

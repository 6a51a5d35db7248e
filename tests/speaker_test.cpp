#include "synth/speaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "host/headless.h"
#include "host/options.h"
#include "host/run/exit_status.h"
#include "test_support.h"

namespace quimbel::test {
namespace {

// Everything a speaker rendered up to `end`.
std::vector<std::int16_t> render_all(Speaker& s, EmuTime end) {
  std::vector<std::int16_t> out;
  std::int16_t buffer[1000];
  for (std::size_t n; (n = speaker_render(s, end, buffer, std::size(buffer))) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

double mean(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  const auto a = static_cast<std::size_t>(from_s * speaker_rate_hz);
  const auto b = static_cast<std::size_t>(to_s * speaker_rate_hz);
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += x[i];
  return sum / static_cast<double>(b - a);
}

// The mean square of the sample-to-sample step: large where the 16 kHz carrier sounds.
double roughness(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  const auto a = static_cast<std::size_t>(from_s * speaker_rate_hz);
  const auto b = static_cast<std::size_t>(to_s * speaker_rate_hz);
  double sum = 0;
  for (std::size_t i = a + 1; i < b; ++i) sum += std::pow(x[i] - x[i - 1], 2);
  return sum / static_cast<double>(b - a);
}

// The demo playing a sound file for about 0.6 s: one value throughout, or what `file` holds.
struct PlayingDemo {
  explicit PlayingDemo(SpeakerModel model, SpeakerOutput output,
                       std::vector<std::uint8_t> file = std::vector<std::uint8_t>(200'000, 36),
                       EmuTime esc_at = from_ms(600))
      : rig((prepare(file), dir.str())) {
    speaker = std::make_unique<Speaker>();
    speaker_init(*speaker, model, output);
    rig.m().host.speaker = speaker_sink(*speaker);
    keyboard_send(rig.m(), esc_at, esc_make_code);
  }
  void prepare(const std::vector<std::uint8_t>& file) {
    write_empty_startup_files(dir);
    dir.write("quimbel.snd", file);
  }
  TempDir dir;
  Rig rig;
  std::unique_ptr<Speaker> speaker;
};

TEST(Speaker, SampleCountFollowsEmulatedTimeExactly) {
  EXPECT_EQ(speaker_samples_before(0), 0);
  EXPECT_EQ(speaker_samples_before(1), 1);
  EXPECT_EQ(speaker_samples_before(time_per_second), 48'000);
  EXPECT_EQ(speaker_samples_before(time_per_second + 1), 48'001);
  EXPECT_EQ(speaker_samples_before(3600 * time_per_second), 3600 * 48'000);

  // Given a speaker that has heard nothing, when it renders 1.5 s in odd pieces, then it gives
  // exactly the samples before each point, and silence.
  Speaker s;
  speaker_init(s, SpeakerModel::clean);
  std::vector<std::int16_t> all;
  for (EmuTime t = 12'345; t < 3 * time_per_second / 2; t += from_us(7'777)) {
    const auto part = render_all(s, t);
    all.insert(all.end(), part.begin(), part.end());
    ASSERT_EQ(static_cast<std::int64_t>(all.size()), speaker_samples_before(t));
  }
  for (std::int16_t v : all) ASSERT_EQ(v, 0);
}

// Where `x` first crosses `level` from sample `from` on, between samples, in samples.
double crossing(const std::vector<std::int16_t>& x, std::size_t from, double level) {
  for (std::size_t i = from + 1; i < x.size(); ++i) {
    if ((x[i - 1] < level) != (x[i] < level))
      return static_cast<double>(i - 1) + (level - x[i - 1]) / (x[i] - x[i - 1]);
  }
  return -1;
}

TEST(Speaker, AnEdgeSoundsAtItsExactTimeBetweenSamplesAndSilenceReturnsExactly) {
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    // Given the line raised 0.3 samples after one sample and lowered 0.85 after another, as
    // the synthesis makes it (the output stage left out).
    constexpr double time_per_sample = static_cast<double>(time_per_second) / speaker_rate_hz;
    const EmuTime rise = from_ms(10) + static_cast<EmuTime>(0.3 * time_per_sample);
    const EmuTime fall = from_ms(60) + static_cast<EmuTime>(0.85 * time_per_sample);
    Speaker s;
    speaker_init(s, model, SpeakerOutput::direct);
    speaker_edge(s, rise, true);
    speaker_edge(s, fall, false);
    const auto out = render_all(s, from_ms(100));
    // Then the two steps lie apart by the edges' distance, to a small part of a sample.
    const double half = speaker_full_level / 2;
    const double up = crossing(out, 0, half);
    const double down = crossing(out, static_cast<std::size_t>(up) + 10, half);
    EXPECT_NEAR(down - up, static_cast<double>(fall - rise) / time_per_sample, 0.02);
    // The full level is held between them, and after the fall comes silence, exactly.
    EXPECT_NEAR(mean(out, 0.025, 0.055), speaker_full_level, 0.05);
    for (std::size_t i = static_cast<std::size_t>(0.075 * speaker_rate_hz); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0) << i;
  }
}

TEST(Speaker, ConstantValueGivesTheDcItsCountMeansInBothModels) {
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    // Given the demo playing 36 on every tick: low for 37 of 74 clocks, high for the rest, as
    // the synthesis makes it (the output stage left out).
    PlayingDemo demo(model, SpeakerOutput::direct);
    ASSERT_EQ(demo.rig.run(), 0);
    const auto out = render_all(*demo.speaker, demo.rig.m().now + from_ms(20));
    // Then the level is half the full level, within the clock the count load may take.
    EXPECT_NEAR(mean(out, 0.3, 0.5), 0.5 * speaker_full_level, speaker_full_level / 74);
    EXPECT_EQ(out.back(), 0);  // and after the stop, silence again
    if (model == SpeakerModel::clean) {
      EXPECT_NEAR(mean(out, 0.3, 0.5), 0.5 * speaker_full_level, 2.0);
      EXPECT_LT(roughness(out, 0.3, 0.5), 100.0);  // no carrier: a still level, and rounding
    } else {
      EXPECT_GT(roughness(out, 0.3, 0.5), 1e6);  // the 16 kHz carrier, as the line plays it
    }
  }
}

TEST(Speaker, BellOfAFailedStartPlays896HzInBothModels) {
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    // Given no start-up files, when the demo starts, then the bell sounds as a square wave
    // around zero, its swing the line's whole swing: just under full scale.
    TempDir dir;
    Rig rig(dir.str());
    Speaker s;
    speaker_init(s, model);
    rig.m().host.speaker = speaker_sink(s);
    ASSERT_EQ(rig.run(), 1);
    const auto out = render_all(s, rig.m().now + from_ms(20));
    EXPECT_NEAR(mean(out, 0.15, 0.45), 0, 0.01 * 32768);
    int crossings = 0;
    double peak = 0;
    const auto a = static_cast<std::size_t>(0.15 * speaker_rate_hz);
    const auto b = static_cast<std::size_t>(0.45 * speaker_rate_hz);
    for (std::size_t i = a + 1; i < b; ++i) {
      crossings += (out[i - 1] < 0) != (out[i] < 0);
      peak = std::max(peak, std::fabs(out[i]));
    }
    EXPECT_NEAR(crossings / 2 / 0.3, 896.0, 4.0);
    EXPECT_GT(peak, speaker_peak_level);  // the band-limited edges overshoot a little
    EXPECT_LT(peak, 32767);
    EXPECT_EQ(out.back(), 0);  // and silence once it has stopped
  }
}

// The demo playing a 200 Hz square wave of values 18 and 54 (a swing of 36 of the tick's 74
// clocks) from the 90th tick of block 1 on.
std::vector<std::uint8_t> square_file() {
  std::vector<std::uint8_t> file(200'000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = (i / 40) % 2 ? 54 : 18;
  return file;
}

// The lowest and highest sample between two times.
std::pair<double, double> extremes(const std::vector<std::int16_t>& x, double from_s, double to_s) {
  const auto a = x.begin() + static_cast<std::ptrdiff_t>(from_s * speaker_rate_hz);
  const auto b = x.begin() + static_cast<std::ptrdiff_t>(to_s * speaker_rate_hz);
  const auto [low, high] = std::minmax_element(a, b);
  return {*low, *high};
}

TEST(Speaker, TheSoundAsHeardHasNoOffsetAndFadesInAndOutWithoutAJump) {
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    PlayingDemo heard(model, SpeakerOutput::coupled, square_file());
    PlayingDemo made(model, SpeakerOutput::direct, square_file());
    ASSERT_EQ(heard.rig.run(), 0);
    ASSERT_EQ(made.rig.run(), 0);
    const auto out = render_all(*heard.speaker, heard.rig.m().now);
    const auto level = render_all(*made.speaker, made.rig.m().now);
    ASSERT_EQ(static_cast<std::int64_t>(out.size()), speaker_samples_before(heard.rig.m().now));
    // Then while it plays the mean is zero, and the line's swing spans twice the peak level
    // where the synthesis gives it the full level.
    EXPECT_NEAR(mean(out, 0.3, 0.5), 0, 0.01 * 32768);
    const auto [low, high] = extremes(out, 0.3, 0.5);
    const auto [level_low, level_high] = extremes(level, 0.3, 0.5);
    EXPECT_NEAR((high - low) / (level_high - level_low),
                2 * speaker_peak_level / speaker_full_level, 0.05);
    // Silence until the sound starts, then a fade in: no sample jumps from the silence, and
    // the square wave has its whole swing within 5 ms.
    const double swing = high - low;
    const auto first = static_cast<std::size_t>(
        std::find_if(out.begin(), out.end(), [](std::int16_t v) { return v != 0; }) - out.begin());
    ASSERT_LT(first, out.size());
    for (std::size_t i = first; i < first + speaker_rate_hz / 4000; ++i)
      EXPECT_LT(std::abs(out[i]), 0.05 * swing) << i - first;
    const double from_s = static_cast<double>(first) / speaker_rate_hz + 0.005;
    const auto [opening_low, opening_high] = extremes(out, from_s, from_s + 0.01);
    EXPECT_GT(opening_high - opening_low, 0.9 * swing);
    // And after the stop, silence again, reached by a fade out.
    const auto silent_tail = static_cast<std::size_t>(
        std::find_if(out.rbegin(), out.rend(), [](std::int16_t v) { return v != 0; }) -
        out.rbegin());
    ASSERT_GT(silent_tail, 0u);
    const std::size_t end = out.size() - silent_tail;
    for (std::size_t i = end - 8; i < end; ++i) EXPECT_LT(std::abs(out[i]), 0.05 * swing) << i;
  }
}

// What the speaker hears, kept to be played again.
struct SpeakerEvent {
  enum class Kind { edge, count, connect } kind;
  EmuTime at;
  bool on;  // edge: high; connect: connected
  PitMode mode;
  std::uint32_t count;
};

SpeakerSink recording_sink(std::vector<SpeakerEvent>& events) {
  SpeakerSink sink;
  sink.context = &events;
  sink.edge = [](void* c, EmuTime at, bool high) {
    static_cast<std::vector<SpeakerEvent>*>(c)->push_back(
        {SpeakerEvent::Kind::edge, at, high, PitMode::square_wave, 0});
  };
  sink.count = [](void* c, EmuTime at, PitMode mode, std::uint32_t count) {
    static_cast<std::vector<SpeakerEvent>*>(c)->push_back(
        {SpeakerEvent::Kind::count, at, false, mode, count});
  };
  sink.connect = [](void* c, EmuTime at, bool connected) {
    static_cast<std::vector<SpeakerEvent>*>(c)->push_back(
        {SpeakerEvent::Kind::connect, at, connected, PitMode::square_wave, 0});
  };
  return sink;
}

// An event heard by the speaker as the machine's sink would pass it on.
void feed(Speaker& s, const SpeakerEvent& e) {
  switch (e.kind) {
    case SpeakerEvent::Kind::edge:
      speaker_edge(s, e.at, e.on);
      break;
    case SpeakerEvent::Kind::count:
      speaker_count_write(s, e.at, e.mode, e.count);
      break;
    case SpeakerEvent::Kind::connect:
      speaker_connect(s, e.at, e.on);
      break;
  }
}

std::size_t samples_apart(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::size_t apart = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) apart += a[i] != b[i];
  return apart;
}

TEST(Speaker, TheSamplesDoNotDependOnHowTheHostSplitsItsRenders) {
  // Given what the speaker heard of the demo playing for 12 s, when it is played once
  // rendered all at the end and once rendered in small pieces of every length (as a sound
  // device's callback pulls them), then both give the same samples to the last bit, in both
  // models and with either cone: a window's recording holds what a headless run writes.
  // A sound of many values, played for long enough that a rounding apart shows.
  std::vector<std::uint8_t> file(200'000);
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<std::uint8_t>(36 + 30 * std::sin(static_cast<double>(i) / 9));
  PlayingDemo demo(SpeakerModel::clean, SpeakerOutput::coupled, file, from_ms(12'000));
  std::vector<SpeakerEvent> events;
  demo.rig.m().host.speaker = recording_sink(events);
  ASSERT_EQ(demo.rig.run(), 0);
  const EmuTime end = demo.rig.m().now;
  ASSERT_GT(events.size(), 10'000u);
  struct Case {
    SpeakerModel model;
    SpeakerCone cone;
  };
  for (const Case c :
       {Case{SpeakerModel::clean, SpeakerCone::none}, Case{SpeakerModel::line, SpeakerCone::none},
        Case{SpeakerModel::clean, SpeakerCone::small},
        Case{SpeakerModel::line, SpeakerCone::small}}) {
    SCOPED_TRACE(c.cone == SpeakerCone::small ? "small cone" : "no cone");
    const SpeakerModel model = c.model;
    Speaker whole;
    speaker_init(whole, model, SpeakerOutput::coupled, c.cone);
    for (const SpeakerEvent& e : events) feed(whole, e);
    const auto at_once = render_all(whole, end);

    Speaker pieces;
    speaker_init(pieces, model, SpeakerOutput::coupled, c.cone);
    std::vector<std::int16_t> pulled;
    std::int16_t buffer[1000];
    std::size_t capacity = 1;
    for (std::size_t i = 0; i < events.size(); ++i) {
      feed(pieces, events[i]);
      if (i % 7 != 0) continue;
      const std::size_t n = speaker_render(pieces, events[i].at, buffer, capacity);
      pulled.insert(pulled.end(), buffer, buffer + n);
      capacity = capacity % 997 + 1;
    }
    const auto rest = render_all(pieces, end);
    pulled.insert(pulled.end(), rest.begin(), rest.end());
    ASSERT_EQ(pulled.size(), at_once.size());
    EXPECT_EQ(samples_apart(pulled, at_once), 0u)
        << (model == SpeakerModel::clean ? "clean" : "line");
  }
}

TEST(Speaker, AGainRampTurnsWhereItIsWithoutAJump) {
  // Given a fade out half done, when a fade in starts, then the gain goes on from where it was.
  GainRamp r;
  ramp_to(r, 1, 0);
  EXPECT_EQ(ramp_next(r), 1);
  ramp_to(r, 0, 100);
  float last = 1;
  for (int i = 0; i < 50; ++i) {
    const float g = ramp_next(r);
    EXPECT_LE(g, last);
    EXPECT_LT(last - g, 0.02f);
    last = g;
  }
  ramp_to(r, 1, 100);
  EXPECT_NEAR(ramp_next(r), last, 0.02f);
  for (int i = 0; i < 200; ++i) ramp_next(r);
  EXPECT_EQ(ramp_next(r), 1);
  // Applied to samples: scaled in place, the last one at the target.
  std::int16_t samples[4] = {1000, 1000, 1000, 1000};
  ramp_to(r, 0, 4);
  ramp_apply(r, samples, 4);
  EXPECT_EQ(samples[0], 1000);
  EXPECT_GT(samples[1], samples[2]);
  EXPECT_GT(samples[2], samples[3]);
  EXPECT_EQ(ramp_next(r), 0);
}

TEST(Speaker, AnyStreamOfEventsGivesExactlyTheSamplesDueAndStaysInRange) {
  // Given bursts of edges, periodic and broken timer writes in every mode, long silences and
  // renders far apart, when both models hear them, then each render gives exactly the samples
  // due and nothing breaks.
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    Speaker s;
    speaker_init(s, model);
    std::uint64_t seed = 12345;
    auto next = [&](std::uint64_t range) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return (seed >> 33) % range;
    };
    EmuTime now = 0;
    bool high = false;
    std::int64_t total = 0;
    std::vector<std::int16_t> buffer(3000);
    for (int i = 0; i < 4'000; ++i) {
      switch (next(8)) {
        case 0:  // a burst of edges, closer than any PWM period
          for (int k = 0; k < 100; ++k) {
            now += static_cast<EmuTime>(next(time_per_pit_clock));
            high = !high;
            speaker_edge(s, now, high);
          }
          break;
        case 1:  // a long pause: more than the look-ahead holds
          now += from_ms(static_cast<std::int64_t>(next(400)));
          break;
        case 2:
          speaker_count_write(s, now, next(3) == 0 ? PitMode::terminal_count : PitMode::square_wave,
                              static_cast<std::uint32_t>(next(65'536) + 1));
          break;
        case 3: {
          const std::int64_t due = speaker_samples_before(now) - total;
          std::int64_t got = 0;
          for (std::size_t n; (n = speaker_render(s, now, buffer.data(), buffer.size())) > 0;)
            got += static_cast<std::int64_t>(n);
          ASSERT_EQ(got, due);
          total += got;
          break;
        }
        default: {  // a PWM tick: count write, line low, line high again
          now += 74 * time_per_pit_clock + static_cast<EmuTime>(next(time_per_pit_clock / 4));
          speaker_edge(s, now, false);
          speaker_count_write(s, now + 1000, PitMode::terminal_count,
                              static_cast<std::uint32_t>(next(80)));
          const EmuTime rise = now + static_cast<EmuTime>(next(74)) * time_per_pit_clock;
          speaker_edge(s, rise, true);
          high = true;
          now = rise;
        }
      }
    }
    // And once the line stays low, silence.
    speaker_edge(s, now, false);
    speaker_count_write(s, now, PitMode::square_wave, 1331);
    std::int16_t last = 1;
    for (std::size_t n;
         (n = speaker_render(s, now + from_ms(100), buffer.data(), buffer.size())) > 0;)
      last = buffer[n - 1];
    EXPECT_EQ(last, 0);
  }
}

TEST(Speaker, OnlyTheCleanModelReadsTheCountsTheLineModelPlaysTheLine) {
  // Given the player's ticks (a mode-0 count, the line low at the write and high again when
  // the count runs out), when a speaker hears the same edges once with the counts and once
  // without, then the line model gives the same samples both times and the clean model,
  // which reads the counts as DAC samples, does not.
  struct Case {
    SpeakerModel model;
    bool counts_matter;
  };
  for (const Case c : {Case{SpeakerModel::line, false}, Case{SpeakerModel::clean, true}}) {
    SCOPED_TRACE(c.model == SpeakerModel::clean ? "clean" : "line");
    std::vector<std::int16_t> heard[2];
    for (const bool with_counts : {false, true}) {
      Speaker s;
      speaker_init(s, c.model, SpeakerOutput::direct);
      EmuTime at = from_ms(1);
      for (int tick = 0; tick < 2'000; ++tick) {
        const auto count = static_cast<std::uint32_t>(20 + (tick * 7) % 40);
        speaker_edge(s, at, false);
        if (with_counts) speaker_count_write(s, at, PitMode::terminal_count, count);
        speaker_edge(s, at + (count + 1) * time_per_pit_clock, true);
        at += 74 * time_per_pit_clock;
      }
      heard[with_counts] = render_all(s, at + from_ms(10));
    }
    ASSERT_EQ(heard[0].size(), heard[1].size());
    EXPECT_EQ(heard[0] != heard[1], c.counts_matter);
  }
}

TEST(Speaker, WorkLeftForTheNextEventGivesTheSamplesOfWorkDoneAtOnce) {
  // Given runs of steady PWM (the player's ticks) that stop where they are, go on after a
  // pause, change value, or end in a square wave, with lone edges between, when one speaker
  // hears them all before it renders and another renders after every event (so that nothing
  // is ever left for a later event), then both give the same samples to the last bit.
  std::vector<SpeakerEvent> events;
  auto edge = [&](EmuTime at, bool high) {
    events.push_back({SpeakerEvent::Kind::edge, at, high, PitMode::square_wave, 0});
  };
  auto count = [&](EmuTime at, PitMode mode, std::uint32_t value) {
    events.push_back({SpeakerEvent::Kind::count, at, false, mode, value});
  };
  std::uint64_t seed = 777;
  auto next = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % range;
  };
  EmuTime now = 0;
  for (int run = 0; run < 60; ++run) {
    const auto ticks = static_cast<int>(next(400));
    for (int k = 0; k < ticks; ++k) {  // the player: line low, count written, high at its end
      const auto value = static_cast<std::uint32_t>(k % 50 < 25 ? next(85) : 36);  // 73 on: 0
      now += 74 * time_per_pit_clock + static_cast<EmuTime>(next(time_per_pit_clock / 3));
      edge(now, false);
      count(now + 1000, PitMode::terminal_count, value);
      edge(now + (value + 2) * time_per_pit_clock, true);
    }
    constexpr EmuTime pauses[] = {10, 90, 400, 5000};  // timer clocks: within a period or not
    now += pauses[next(4)] * time_per_pit_clock;
    switch (next(3)) {
      case 0:  // a lone edge, long after the last period's end
        edge(now, next(2) != 0);
        break;
      case 1:
        count(now, PitMode::square_wave, 1331);
        break;
      default:  // just a pause
        break;
    }
  }
  const EmuTime end = now + from_ms(50);
  for (SpeakerOutput output : {SpeakerOutput::direct, SpeakerOutput::coupled}) {
    Speaker all;
    speaker_init(all, SpeakerModel::clean, output);
    speaker_connect(all, 0, true);
    for (const SpeakerEvent& e : events) feed(all, e);
    const auto at_once = render_all(all, end);

    Speaker each;
    speaker_init(each, SpeakerModel::clean, output);
    speaker_connect(each, 0, true);
    std::vector<std::int16_t> pulled;
    for (const SpeakerEvent& e : events) {
      feed(each, e);
      const auto part = render_all(each, e.at);
      pulled.insert(pulled.end(), part.begin(), part.end());
    }
    const auto rest = render_all(each, end);
    pulled.insert(pulled.end(), rest.begin(), rest.end());
    ASSERT_EQ(pulled.size(), at_once.size());
    EXPECT_EQ(samples_apart(pulled, at_once), 0u)
        << (output == SpeakerOutput::direct ? "direct" : "coupled");
  }
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(Speaker, HeadlessWavHoldsEverySampleOfTheRunWithACorrectHeader) {
  // Given a failed start (no files), when the headless run writes a WAV.
  TempDir dir;
  Options o;
  o.dir = dir.str();
  o.headless = true;
  o.frames_given = true;
  o.frames = 5;
  o.wav = (dir.path() / "out.wav").string();
  EXPECT_EQ(run_headless(o), exit_start_failed);
  const auto b = read_bytes(o.wav);
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le32(b, 20), 1u | 1u << 16);  // PCM, mono
  EXPECT_EQ(le32(b, 24), 48'000u);
  EXPECT_EQ(le32(b, 28), 96'000u);
  EXPECT_EQ(le32(b, 32), 2u | 16u << 16);  // 2 bytes a frame, 16 bits
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  EXPECT_EQ(le32(b, 40), b.size() - 44);
  // Then it lasts the whole run: the half-second bell and a little more, to the sample.
  Rig rig(dir.str());
  EXPECT_EQ(rig.run(), exit_start_failed);
  EXPECT_EQ(static_cast<std::int64_t>(le32(b, 40) / 2), speaker_samples_before(rig.m().now));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(Speaker, WavThatCannotBeWrittenFailsClearlyBeforeTheRun) {
  TempDir dir;
  Options o;
  o.dir = dir.str();
  o.headless = true;
  o.frames_given = true;
  o.wav = (dir.path() / "missing" / "out.wav").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_headless(o), exit_output_failed);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("cannot write " + o.wav + ": No such file or directory"), std::string::npos)
      << error;
}

std::vector<std::int16_t> wav_samples(const std::string& path) {
  const auto b = read_bytes(path);
  std::vector<std::int16_t> x;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    x.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
  }
  return x;
}

TEST(Speaker, HeadlessSpeakerOptionChoosesWhatTheWavHolds) {
  // Given the demo playing one value throughout, when it runs headless with each model.
  TempDir dir;
  write_empty_startup_files(dir);
  dir.write("quimbel.snd", std::vector<std::uint8_t>(200'000, 36));
  std::vector<std::int16_t> heard[2];
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    Options o;
    o.dir = dir.str();
    o.headless = true;
    o.frames_given = true;
    o.frames = 40;
    o.wav = (dir.path() / "out.wav").string();
    o.speaker = model;
    ASSERT_EQ(run_headless(o), exit_ok);
    heard[model == SpeakerModel::line] = wav_samples(o.wav);
  }
  // Then clean holds a still level and line the carrier, around the same mean.
  EXPECT_LT(roughness(heard[0], 0.3, 0.5), 100.0);
  EXPECT_GT(roughness(heard[1], 0.3, 0.5), 1e6);
  EXPECT_NEAR(mean(heard[0], 0.3, 0.5), mean(heard[1], 0.3, 0.5), speaker_full_level / 74);
}

// A fourth-order Butterworth low-pass at 20 Hz (two bilinear sections, prewarped): the band
// where a thump lies.
std::vector<double> below_20_hz(const std::vector<std::int16_t>& x) {
  struct Section {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
  };
  std::vector<Section> sections;
  for (const double q : {0.5411961, 1.3065630}) {
    const double w = 2 * 3.14159265358979323846 * 20 / speaker_rate_hz;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = (1 - std::cos(w)) / 2 / a0;
    sections.push_back({b0, 2 * b0, b0, -2 * std::cos(w) / a0, (1 - alpha) / a0});
  }
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = x[i];
    for (Section& f : sections) {
      const double out = f.b0 * v + f.z1;
      f.z1 = f.b1 * v - f.a1 * out + f.z2;
      f.z2 = f.b2 * v - f.a2 * out;
      v = out;
    }
    y[i] = v;
  }
  return y;
}

double peak_between(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double peak = 0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

double rms_between(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The speaker's sink, with the time of the first tick that sends a sound value noted: the
// player's first mode-0 count below 65,536 (the ticks before it hold the line low).
struct FirstTick {
  SpeakerSink speaker;
  EmuTime at = 0;
};

SpeakerSink first_tick_sink(FirstTick& t) {
  SpeakerSink sink;
  sink.context = &t;
  sink.edge = [](void* c, EmuTime at, bool high) {
    auto& t = *static_cast<FirstTick*>(c);
    t.speaker.edge(t.speaker.context, at, high);
  };
  sink.count = [](void* c, EmuTime at, PitMode mode, std::uint32_t count) {
    auto& t = *static_cast<FirstTick*>(c);
    if (t.at == 0 && mode == PitMode::terminal_count && count < 65'536) t.at = at;
    if (t.speaker.count) t.speaker.count(t.speaker.context, at, mode, count);
  };
  sink.connect = [](void* c, EmuTime at, bool connected) {
    auto& t = *static_cast<FirstTick*>(c);
    t.speaker.connect(t.speaker.context, at, connected);
  };
  return sink;
}

TEST(Speaker, TheDefaultDemosSoundIsHeardFromItsFirstTickWithoutAThump) {
  // Given the default demo, run headless for 300 frames with --wav in each model.
  const std::string data = (std::filesystem::path(QUIMBEL_BINARY_DIR) / "data").string();
  for (SpeakerModel model : {SpeakerModel::clean, SpeakerModel::line}) {
    SCOPED_TRACE(model == SpeakerModel::clean ? "clean" : "line");
    TempDir dir;
    Options o;
    o.dir = data;
    o.headless = true;
    o.frames_given = true;
    o.frames = 300;
    o.wav = (dir.path() / "out.wav").string();
    o.speaker = model;
    ASSERT_EQ(run_headless(o), exit_ok);
    const std::vector<std::int16_t> heard = wav_samples(o.wav);
    // And the same machine up to well past its first tick, the synthesis heard direct: the
    // level the sound should have once the coupling has taken its mean out.
    Rig rig(data);
    Speaker made;
    speaker_init(made, model, SpeakerOutput::direct);
    FirstTick tick{speaker_sink(made), 0};
    rig.m().host.speaker = first_tick_sink(tick);
    keyboard_send(rig.m(), from_ms(400), esc_make_code);
    ASSERT_EQ(rig.run(), 0);
    ASSERT_GT(tick.at, 0);
    const auto level = render_all(made, rig.m().now);
    const auto tick_heard =
        static_cast<std::size_t>(speaker_samples_before(tick.at) + speaker_delay_samples);
    const std::size_t ms = speaker_rate_hz / 1000;
    ASSERT_GT(heard.size(), tick_heard + 300 * ms);

    // Then nothing is heard before the first tick's sound (the connection's click included),
    for (std::size_t i = 0; i + ms < tick_heard; ++i) ASSERT_EQ(heard[i], 0) << i;
    // and from 5 ms after it on, the sound has its full level: its swing around the mean of
    // what the synthesis makes, scaled to the output's peak level.
    double mean_level = 0;
    for (std::size_t i = tick_heard; i < tick_heard + 300 * ms; ++i) mean_level += level[i];
    mean_level /= 300.0 * static_cast<double>(ms);
    std::vector<double> expected(level.size());
    std::vector<double> got(heard.begin(), heard.end());
    for (std::size_t i = 0; i < level.size(); ++i)
      expected[i] = (level[i] - mean_level) * (2 * speaker_peak_level / speaker_full_level);
    for (const std::size_t from : {5 * ms, 10 * ms, 20 * ms}) {
      const double ratio = rms_between(got, tick_heard + from, tick_heard + from + 5 * ms) /
                           rms_between(expected, tick_heard + from, tick_heard + from + 5 * ms);
      EXPECT_NEAR(20 * std::log10(ratio), 0, 0.5) << from / ms << " ms after the first tick";
    }
    // The band below 20 Hz is no higher in the first 300 ms than in the middle of the run.
    const std::vector<double> low = below_20_hz(heard);
    const std::size_t edge = 300 * ms;
    EXPECT_LE(peak_between(low, 0, edge), peak_between(low, edge, low.size() - edge));
  }
}

// The small cone's response as documented: second-order Butterworth sections, a high-pass at
// 120 Hz and a low-pass at 4.3 kHz, each its analog response at the prewarped frequency
// r = tan(pi f / rate) / tan(pi corner / rate).
double small_cone_gain(double hz) {
  const double pi = 3.14159265358979323846;
  const double rate = speaker_rate_hz;
  const double high = std::tan(pi * hz / rate) / std::tan(pi * 120 / rate);
  const double low = std::tan(pi * hz / rate) / std::tan(pi * 4300 / rate);
  return high * high / std::sqrt(1 + std::pow(high, 4)) / std::sqrt(1 + std::pow(low, 4));
}

// The amplitude of the tone at `hz` in samples [from, to) (a Hann-windowed DFT bin).
double tone_amplitude(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to,
                      double hz) {
  const double pi = 3.14159265358979323846;
  double re = 0;
  double im = 0;
  double window_sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i - from) /
                                          static_cast<double>(to - from));
    const double a = 2 * pi * hz * static_cast<double>(i) / speaker_rate_hz;
    re += w * x[i] * std::cos(a);
    im += w * x[i] * std::sin(a);
    window_sum += w;
  }
  return 2 * std::hypot(re, im) / window_sum;
}

TEST(Speaker, TheSmallConePlaysTheBandOfItsDocumentedFilter) {
  // Given the player's ticks playing a sine in PWM (a count a tick, the line low for the count
  // and a clock), once through the output stage as it is and once through the small cone.
  const double tick_hz = static_cast<double>(pit_clock_hz) / 74;
  for (const double hz : {50.0, 120.0, 400.0, 1000.0, 4300.0, 6000.0}) {
    SCOPED_TRACE(hz);
    std::vector<std::int16_t> heard[2];
    for (const SpeakerCone cone : {SpeakerCone::none, SpeakerCone::small}) {
      Speaker s;
      speaker_init(s, SpeakerModel::clean, SpeakerOutput::coupled, cone);
      speaker_connect(s, 0, true);
      EmuTime at = from_ms(1);
      for (int tick = 0; tick < 12'000; ++tick) {
        const auto count = static_cast<std::uint32_t>(
            std::lround(36 + 20 * std::sin(2 * 3.14159265358979323846 * hz * tick / tick_hz)));
        speaker_edge(s, at, false);
        speaker_count_write(s, at, PitMode::terminal_count, count);
        speaker_edge(s, at + (count + 1) * time_per_pit_clock, true);
        at += 74 * time_per_pit_clock;
      }
      heard[cone == SpeakerCone::small] = render_all(s, at);
    }
    // Then each tone comes out of the cone at the documented filter's gain, once its start
    // has rung out.
    const auto from = static_cast<std::size_t>(0.3 * speaker_rate_hz);
    const auto to = static_cast<std::size_t>(0.7 * speaker_rate_hz);
    const double gain =
        tone_amplitude(heard[1], from, to, hz) / tone_amplitude(heard[0], from, to, hz);
    EXPECT_NEAR(20 * std::log10(gain), 20 * std::log10(small_cone_gain(hz)), 0.05);
  }
}

TEST(Speaker, TheSmallConeRingsOutAfterTheSoundStopsWithoutAJump) {
  // Given the player's ticks playing a 150 Hz sine through the small cone (below the cone's
  // corner, where it rings most) until the speaker is disconnected mid-wave.
  const double tick_hz = static_cast<double>(pit_clock_hz) / 74;
  Speaker s;
  speaker_init(s, SpeakerModel::clean, SpeakerOutput::coupled, SpeakerCone::small);
  speaker_connect(s, 0, true);
  EmuTime at = from_ms(1);
  for (int tick = 0; tick < 5'000; ++tick) {
    const auto count = static_cast<std::uint32_t>(
        std::lround(36 + 30 * std::sin(2 * 3.14159265358979323846 * 150 * tick / tick_hz)));
    speaker_edge(s, at, false);
    speaker_count_write(s, at, PitMode::terminal_count, count);
    speaker_edge(s, at + (count + 1) * time_per_pit_clock, true);
    at += 74 * time_per_pit_clock;
  }
  speaker_connect(s, at, false);
  speaker_edge(s, at, false);
  const auto out = render_all(s, at + from_ms(100));
  // Then the sound fades out and the cone rings on into silence as it comes back to rest: no
  // step there of another size than the tone's own, and exactly zero once it is at rest.
  int tone_step = 0;
  const auto stop = static_cast<std::size_t>(speaker_samples_before(at));
  for (std::size_t i = stop - 2000; i < stop - 500; ++i)
    tone_step = std::max(tone_step, std::abs(out[i] - out[i - 1]));
  ASSERT_GT(tone_step, 100);
  for (std::size_t i = stop; i < out.size(); ++i)
    ASSERT_LE(std::abs(out[i] - out[i - 1]), 2 * tone_step) << i - stop;
  for (std::size_t i = stop + speaker_rate_hz / 20; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(Speaker, HeadlessConeOptionPlaysTheSmallSpeakersBand) {
  // Given the demo playing a 60 Hz and a 1.5 kHz tone together, run headless with --wav with
  // each cone.
  TempDir dir;
  write_empty_startup_files(dir);
  std::vector<std::uint8_t> file(200'000);
  const double tick_hz = static_cast<double>(pit_clock_hz) / 74;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const double t = static_cast<double>(i) / tick_hz * 2 * 3.14159265358979323846;
    file[i] = static_cast<std::uint8_t>(
        std::lround(36 + 15 * std::sin(60 * t) + 15 * std::sin(1500 * t)));
  }
  dir.write("quimbel.snd", file);
  std::vector<std::int16_t> heard[2];
  for (const char* cone : {"none", "small"}) {
    const std::string wav = (dir.path() / (std::string(cone) + ".wav")).string();
    const std::string frames = "100";
    const char* args[] = {"quimbel", "--headless", "--frames", frames.c_str(),
                          "--cone",  cone,         "--wav",    wav.c_str()};
    Options o;
    std::string error;
    ASSERT_TRUE(parse_options(std::size(args), const_cast<char**>(args), o, error)) << error;
    o.dir = dir.str();
    ASSERT_EQ(run_headless(o), exit_ok);
    heard[std::string(cone) == "small"] = wav_samples(wav);
  }
  // Then the small cone takes the low tone down as its filter does and leaves the other, and
  // without it the output is the output stage's own.
  ASSERT_EQ(heard[0].size(), heard[1].size());
  const auto from = static_cast<std::size_t>(0.5 * speaker_rate_hz);
  const auto to = static_cast<std::size_t>(1.2 * speaker_rate_hz);
  for (const double hz : {60.0, 1500.0}) {
    const double gain =
        tone_amplitude(heard[1], from, to, hz) / tone_amplitude(heard[0], from, to, hz);
    EXPECT_NEAR(20 * std::log10(gain), 20 * std::log10(small_cone_gain(hz)), 0.1) << hz;
  }
}

TEST(Speaker, OptionsChooseTheModel) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    SpeakerModel model;
  };
  const Case cases[] = {
      {{"quimbel"}, true, SpeakerModel::clean},
      {{"quimbel", "--speaker", "line"}, true, SpeakerModel::line},
      {{"quimbel", "--speaker=clean"}, true, SpeakerModel::clean},
      {{"quimbel", "--speaker", "loud"}, false, SpeakerModel::clean},
      {{"quimbel", "--wav"}, false, SpeakerModel::clean},
      {{"quimbel", "--wav", "out.wav"}, false, SpeakerModel::clean},  // the window has no WAV
      {{"quimbel", "--headless", "--frames", "1", "--wav", "o.wav"}, true, SpeakerModel::clean},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), o, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(o.speaker, c.model);
    }
  }
}

}  // namespace
}  // namespace quimbel::test

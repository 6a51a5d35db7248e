#include "host/run/rewind.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quimbel {

struct SnapshotChunk {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<std::size_t> total;  // the store's count of chunk bytes
  SnapshotChunk(const std::uint8_t* data, std::size_t size, std::shared_ptr<std::size_t> t)
      : bytes(data, data + size), total(std::move(t)) {
    *total += footprint();
  }
  // With the allocations' own records: the chunk and its shared pointer's block.
  std::size_t footprint() const { return bytes.size() + sizeof(SnapshotChunk) + 32; }
  SnapshotChunk(const SnapshotChunk&) = delete;
  SnapshotChunk& operator=(const SnapshotChunk&) = delete;
  ~SnapshotChunk() { *total -= footprint(); }
};

struct SnapshotKey {
  std::vector<std::shared_ptr<const SnapshotChunk>> chunks;
  std::shared_ptr<std::size_t> total;
  SnapshotKey(std::vector<std::shared_ptr<const SnapshotChunk>> c, std::shared_ptr<std::size_t> t)
      : chunks(std::move(c)), total(std::move(t)) {
    *total += footprint();
  }
  SnapshotKey(const SnapshotKey&) = delete;
  SnapshotKey& operator=(const SnapshotKey&) = delete;
  ~SnapshotKey() { *total -= footprint(); }
  std::size_t footprint() const {
    return sizeof(SnapshotKey) + 32 + chunks.size() * sizeof chunks[0];
  }
};

namespace {

constexpr std::size_t chunk_size = 256;
// A key lists all of a snapshot's chunks; the snapshots after it, only those that differ.
constexpr int snapshots_a_key = 16;

static_assert(std::is_trivially_copyable_v<Demo>, "the Demo is saved as its bytes");

// Every byte range of the state, in one order: the machine's parts, the Demo, then the
// speaker's and the watch's rings.
template <class Visit>
void state_parts(const RunObjects& state, Visit&& visit) {
  machine_state_parts(*state.machine, visit);
  visit(state.demo, sizeof(Demo));
  if (state.speaker) {
    for (SpeakerPath* path : {&state.speaker->line, &state.speaker->clean}) {
      visit(path->residual.data(), path->residual.size() * sizeof(float));
      visit(path->delta.data(), path->delta.size() * sizeof(double));
    }
  }
}

// The state's bytes go into chunks, each one shared with the newest snapshot's where equal.
struct ChunkWriter {
  std::vector<std::shared_ptr<const SnapshotChunk>>& chunks;  // the newest's, replaced in place
  const std::shared_ptr<std::size_t>& total;
  std::size_t index = 0;
  std::uint8_t buffer[chunk_size] = {};
  std::size_t filled = 0;

  ChunkWriter(std::vector<std::shared_ptr<const SnapshotChunk>>& c,
              const std::shared_ptr<std::size_t>& t)
      : chunks(c), total(t) {}

  void finish_chunk() {
    if (index == chunks.size()) chunks.emplace_back();
    std::shared_ptr<const SnapshotChunk>& chunk = chunks[index++];
    const bool zero = std::all_of(buffer, buffer + filled, [](std::uint8_t b) { return b == 0; });
    if (zero) {
      chunk.reset();
    } else if (!chunk || chunk->bytes.size() != filled ||
               std::memcmp(chunk->bytes.data(), buffer, filled) != 0) {
      chunk = std::make_shared<const SnapshotChunk>(buffer, filled, total);
    }
    filled = 0;
  }

  void operator()(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      const std::size_t n = std::min(size, chunk_size - filled);
      std::memcpy(buffer + filled, bytes, n);
      filled += n;
      bytes += n;
      size -= n;
      if (filled == chunk_size) finish_chunk();
    }
  }
};

struct ChunkReader {
  const std::vector<const SnapshotChunk*>& chunks;
  std::size_t index = 0;
  std::size_t offset = 0;

  void operator()(void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      const SnapshotChunk* chunk = chunks[index];
      const std::size_t n = std::min(size, chunk_size - offset);
      if (chunk) {
        std::memcpy(bytes, chunk->bytes.data() + offset, n);
      } else {
        std::memset(bytes, 0, n);
      }
      offset += n;
      bytes += n;
      size -= n;
      if (offset == chunk_size) {
        ++index;
        offset = 0;
      }
    }
  }
};

// The speaker without its rings' contents (they go into the chunks): its rings are moved
// aside while it is copied, so the copy holds empty ones.
template <class Apply>
void with_rings_aside(Speaker& s, Apply&& apply) {
  SpeakerPath* paths[] = {&s.line, &s.clean};
  std::vector<float> residual[2];
  std::vector<double> delta[2];
  for (int i = 0; i < 2; ++i) {
    residual[i].swap(paths[i]->residual);
    delta[i].swap(paths[i]->delta);
  }
  apply();
  for (int i = 0; i < 2; ++i) {
    residual[i].swap(paths[i]->residual);
    delta[i].swap(paths[i]->delta);
  }
}

// Removing snapshot i (neither the first nor the newest) leaves this gap between its
// neighbours.
EmuTime merged_gap(const std::vector<RunSnapshot>& s, std::size_t i) {
  return s[i + 1].at - s[i - 1].at;
}

// The snapshots older than the dense span, from index 1 (the first is always kept) to the
// returned end.
std::size_t old_end(const std::vector<RunSnapshot>& s, const SnapshotLimits& limits) {
  std::size_t end = 1;
  while (end + 1 < s.size() && s.back().at - s[end].at > limits.dense_span) ++end;
  return end;
}

// Of the older snapshots, the one whose loss leaves the shortest gap for its age: they thin
// out so that the older they are, the sparser.
std::size_t cheapest_old(const std::vector<RunSnapshot>& s, std::size_t end) {
  std::size_t cheapest = 1;
  double cheapest_cost = 0;
  for (std::size_t i = 1; i < end; ++i) {
    const double cost =
        static_cast<double>(merged_gap(s, i)) / static_cast<double>(s.back().at - s[i].at);
    if (i == 1 || cost < cheapest_cost) {
      cheapest = i;
      cheapest_cost = cost;
    }
  }
  return cheapest;
}

// Of the dense span's, the one whose loss leaves the shortest gap.
std::size_t cheapest_dense(const std::vector<RunSnapshot>& s, std::size_t begin) {
  std::size_t cheapest = begin;
  for (std::size_t i = begin + 1; i + 1 < s.size(); ++i) {
    if (merged_gap(s, i) < merged_gap(s, cheapest)) cheapest = i;
  }
  return cheapest;
}

void drop(std::vector<RunSnapshot>& s, std::size_t i) {
  s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
}

// Only `old_kept` of the older snapshots stay; past the memory limit the dense span's are
// thinned evenly.
void thin(SnapshotStore& store) {
  std::vector<RunSnapshot>& s = store.snapshots;
  for (std::size_t end = old_end(s, store.limits); end - 1 > store.limits.old_kept; --end)
    drop(s, cheapest_old(s, end));
  while (s.size() > 2 && snapshot_memory(store) > store.limits.memory) {
    const std::size_t end = old_end(s, store.limits);
    drop(s, end + 1 < s.size() ? cheapest_dense(s, end) : cheapest_old(s, end));
  }
}

}  // namespace

SnapshotStore::SnapshotStore() : chunk_bytes(std::make_shared<std::size_t>(0)) {}

bool snapshot_possible(const Machine& m) {
  const VgaBeam& beam = m.vga.beam;
  return beam.next_line == 0 || beam.next_line >= beam.displayed_lines || !vga_display_on(m.vga);
}

void snapshot_take(SnapshotStore& store, const RunObjects& state, std::uint64_t frames_done,
                   std::int64_t samples_out) {
  RunSnapshot snapshot;
  snapshot.at = state.machine->now;
  snapshot.frames = state.machine->vga.beam.frames_shown;
  snapshot.frames_done = frames_done;
  snapshot.samples_out = samples_out;
  {
    ChunkWriter writer(store.newest, store.chunk_bytes);
    state_parts(state, writer);
    if (writer.filled > 0) writer.finish_chunk();
  }
  if (!store.key || store.since_key == snapshots_a_key) {
    store.key = std::make_shared<const SnapshotKey>(store.newest, store.chunk_bytes);
    store.since_key = 0;
  } else {
    const auto& key = store.key->chunks;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (store.newest[i] != key[i])
        snapshot.changes.emplace_back(static_cast<std::uint32_t>(i), store.newest[i]);
    }
  }
  ++store.since_key;
  snapshot.key = store.key;
  if (state.speaker) {
    with_rings_aside(*state.speaker,
                     [&] { snapshot.speaker = std::make_unique<Speaker>(*state.speaker); });
  }
  if (state.watch) {
    snapshot.watch = std::make_unique<FrameWatch>(*state.watch);
    watch_forget_open_events(*snapshot.watch);
  }
  store.snapshots.push_back(std::move(snapshot));
  store.next_at = state.machine->now + snapshot_interval;
  thin(store);
}

void snapshot_restore(const RunSnapshot& snapshot, const RunObjects& state) {
  if (state.speaker && snapshot.speaker) {
    with_rings_aside(*state.speaker, [&] { *state.speaker = *snapshot.speaker; });
  }
  if (state.watch && snapshot.watch) *state.watch = *snapshot.watch;
  std::vector<const SnapshotChunk*> chunks;
  chunks.reserve(snapshot.key->chunks.size());
  for (const auto& chunk : snapshot.key->chunks) chunks.push_back(chunk.get());
  for (const auto& [index, chunk] : snapshot.changes) chunks[index] = chunk.get();
  ChunkReader reader{chunks};
  state_parts(state, reader);
}

const RunSnapshot* snapshot_before(const SnapshotStore& store, std::uint32_t frame) {
  const RunSnapshot* found = nullptr;
  for (const RunSnapshot& s : store.snapshots) {
    if (s.frames + 2 > frame) break;
    found = &s;
  }
  return found;
}

std::size_t snapshot_memory(const SnapshotStore& store) {
  std::size_t records = 0;
  for (const RunSnapshot& s : store.snapshots) {
    records += sizeof s + s.changes.capacity() * sizeof s.changes[0];
    if (s.speaker)
      records += sizeof(Speaker) + s.speaker->backlog.capacity() * sizeof(std::int16_t);
    if (s.watch) {
      records += sizeof(FrameWatch) + s.watch->open.vga_writes.capacity() * sizeof(VgaWrite) +
                 s.watch->open.pwm_counts.capacity() * sizeof(PwmCount) +
                 s.watch->timer_interrupt_times.capacity() * sizeof(EmuTime) +
                 s.watch->open.vram_runs.capacity() * sizeof(VramRun) +
                 s.watch->open.interrupts.capacity() * sizeof(InterruptTaken) +
                 s.watch->open.status_reads.capacity() * sizeof(StatusRead) +
                 s.watch->open.cpu.capacity() * sizeof(CpuSpan) +
                 s.watch->cpu_spans.capacity() * sizeof(CpuSpan);
    }
  }
  return records + store.newest.capacity() * sizeof store.newest[0] + *store.chunk_bytes;
}

}  // namespace quimbel

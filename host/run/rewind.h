// Going back in a run: the whole state of a run saved as a value (the machine, the demo's own
// data, the speaker's synthesis and output stage, the count of samples handed over, the frame
// watch), the snapshots a run keeps as it goes, and the choice of the one to go back to.
//
// A snapshot is taken at one of the frame loop's checkpoints, where the program's state is all
// in the machine and the Demo. Its bytes are kept in small chunks; a chunk equal to the same
// chunk of the snapshot before is shared with it, and a chunk of zeros is not stored at all.
// Every few snapshots one lists all its chunks (a key); the others list only the chunks in
// which they differ from their key. So a snapshot costs little more than what changed (the
// demo's data files and most of display memory stay as they are; the speaker's rings are
// clear outside their look-ahead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "demo/demo.h"
#include "host/run/frame_record.h"
#include "platform/machine.h"
#include "synth/speaker.h"

namespace quimbel {

// How often a run saves itself, in emulated time; older snapshots are thinned out.
inline constexpr EmuTime snapshot_interval = from_ms(2000);

// How a store thins its snapshots out.
struct SnapshotLimits {
  std::size_t memory = std::size_t{56} << 20;  // bytes the snapshots may hold at most
  // Within this span back from the newest they are thinned evenly, so that every seek there
  // is about as quick; of the older ones only this many stay, the older the sparser.
  EmuTime dense_span = from_ms(3'600'000);
  std::size_t old_kept = 48;
};

struct SnapshotChunk;
struct SnapshotKey;

struct RunSnapshot {
  EmuTime at = 0;
  std::uint32_t frames = 0;       // frames the machine had shown (its own count)
  std::uint64_t frames_done = 0;  // the run's count (Run::frames_shown)
  std::int64_t samples_out = 0;   // the run's count of samples handed over
  // The state's bytes in fixed-size chunks, in the order the parts are visited (null for a
  // chunk of zeros): the key's, but for those listed here by their index.
  std::shared_ptr<const SnapshotKey> key;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const SnapshotChunk>>> changes;
  // The speaker and the frame watch but for their rings' contents, which are in `chunks`.
  std::unique_ptr<Speaker> speaker;
  std::unique_ptr<FrameWatch> watch;
};

// The live state a snapshot is taken of and restored into; speaker and watch may be null.
struct RunObjects {
  Machine* machine = nullptr;
  Demo* demo = nullptr;
  Speaker* speaker = nullptr;
  FrameWatch* watch = nullptr;
};

struct SnapshotStore {
  std::vector<RunSnapshot> snapshots;  // in time order
  // What the chunks and keys hold, kept up to date by each as it comes and goes.
  std::shared_ptr<std::size_t> chunk_bytes;
  EmuTime next_at = 0;  // the next checkpoint at or after this saves
  // The newest snapshot's chunks, all of them, and the key it was listed against.
  std::vector<std::shared_ptr<const SnapshotChunk>> newest;
  std::shared_ptr<const SnapshotKey> key;
  int since_key = 0;
  SnapshotLimits limits;
  SnapshotStore();
};

// Whether the machine stands where it can be saved: no frame that will be shown is half drawn.
bool snapshot_possible(const Machine& m);

// Saves `state` (at a checkpoint) as the store's newest snapshot and thins the older ones to
// keep within its limits.
void snapshot_take(SnapshotStore& store, const RunObjects& state, std::uint64_t frames_done,
                   std::int64_t samples_out);

// Puts a snapshot's state back into the objects it was taken of (the same run's: the
// machine's handlers point into that Demo). The host link and the frame buffer stay.
void snapshot_restore(const RunSnapshot& snapshot, const RunObjects& state);

// The latest snapshot from which frame `frame` and the sound after frame `frame - 1` are
// still to come; null when there is none (go back to power-on).
const RunSnapshot* snapshot_before(const SnapshotStore& store, std::uint32_t frame);

// What the store holds: the bytes of its chunks, the snapshots' own records included.
std::size_t snapshot_memory(const SnapshotStore& store);

}  // namespace quimbel

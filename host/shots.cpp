#include "host/shots.h"

#include <cstdio>
#include <string>

#include "host/outputs/png.h"
#include "host/run/exit_status.h"

namespace quimbel {

void shots_begin(ShotsTaken& taken, const std::vector<Shot>& shots) {
  taken = ShotsTaken();
  taken.done.assign(shots.size(), false);
}

bool shot_wanted(const std::vector<Shot>& shots, std::uint32_t frame) {
  for (const Shot& shot : shots) {
    if (shot.frame == frame) return true;
  }
  return false;
}

void shots_frame(ShotsTaken& taken, const std::vector<Shot>& shots, const Frame& frame) {
  taken.frames_seen = frame.number;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].frame != frame.number || taken.done[i]) continue;
    std::string error;
    if (!write_frame_png(shots[i].file, frame, error)) {
      std::fprintf(stderr, "quimbel: %s\n", error.c_str());
      taken.write_failed = true;
    }
    taken.done[i] = true;
  }
}

int shots_report(const ShotsTaken& taken, const std::vector<Shot>& shots, int status) {
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (taken.done[i]) continue;
    std::fprintf(stderr,
                 "quimbel: frame %u was not shown (the run showed %u), so %s was not written\n",
                 shots[i].frame, taken.frames_seen, shots[i].file.c_str());
    if (status == exit_ok) status = exit_usage;
  }
  if (taken.write_failed && status == exit_ok) status = exit_output_failed;
  return status;
}

}  // namespace quimbel

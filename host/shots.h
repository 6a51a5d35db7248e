// --shot and --inspect-shot: frames asked for by number, written as the run shows them, the
// same in the window and headless. A frame asked for that the run never showed is a failed
// run, not a silent omission.
#pragma once

#include <cstdint>
#include <vector>

#include "host/options.h"
#include "platform/vga.h"

namespace quimbel {

struct ShotsTaken {
  std::vector<bool> done;  // one for each shot asked for
  bool write_failed = false;
  std::uint32_t frames_seen = 0;  // the last frame's number
};

void shots_begin(ShotsTaken& taken, const std::vector<Shot>& shots);
bool shot_wanted(const std::vector<Shot>& shots, std::uint32_t frame);
// Writes every shot of this frame; a file that cannot be written is told on stderr.
void shots_frame(ShotsTaken& taken, const std::vector<Shot>& shots, const Frame& frame);
// Tells each shot not written because its frame was not shown, and folds it into `status`
// (exit_usage); a shot that could not be written makes an ok status exit_output_failed.
int shots_report(const ShotsTaken& taken, const std::vector<Shot>& shots, int status);

}  // namespace quimbel

#include "host/inspect/handover.h"

namespace quimbel {

bool handover_frame(InspectHandover& h, const Machine& m, const Demo& demo, std::uint32_t frame,
                    bool inspecting) {
  h.last_picture = panel_take_picture(h.panel_cache, m, demo);
  h.last_picture_frame = frame;
  h.last_frame_has_panel = false;
  if (!inspecting) return false;
  h.frame_waits = true;
  h.waiting_frame = frame;
  h.waiting_picture = h.last_picture;
  return true;
}

HandoverRelease handover_record(InspectHandover& h, const FrameRecord& record) {
  h.last_record = record;
  HandoverRelease release;
  if (!h.frame_waits) return release;
  h.frame_waits = false;
  release.frame_goes = true;
  if (record.frame == h.waiting_frame) {
    release.picture = h.waiting_picture;
    h.last_frame_has_panel = true;
  }
  return release;
}

std::shared_ptr<const PanelPicture> handover_held_picture(const InspectHandover& h) {
  if (!h.last_picture || h.last_record.frame != h.last_picture_frame) return nullptr;
  return h.last_picture;
}

void handover_restart(InspectHandover& h) {
  h.last_picture.reset();
  h.last_frame_has_panel = false;
  h.frame_waits = false;
  h.waiting_picture.reset();
}

}  // namespace quimbel

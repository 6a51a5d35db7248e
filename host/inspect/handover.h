// The inspector's hand-over on the machine thread, the same for the window and the page: how
// a frame shown goes to the front end's thread with or without its panel.
//
// With the inspector closed a frame goes out at once, without a panel. With it open, the
// frame waits for its record (which comes as the next frame begins) and goes out with it and
// the picture of display memory it was shown with, so the panel shows that frame. Either
// way the last frame's picture and record are kept, so that an inspector opened while the
// machine holds can show the held frame's panel at once.
#pragma once

#include <cstdint>
#include <memory>

#include "demo/demo.h"
#include "host/inspect/panel.h"
#include "host/run/frame_record.h"
#include "platform/machine.h"

namespace quimbel {

struct InspectHandover {
  PanelCache panel_cache;
  // The last frame shown: its picture, and the last record (the two belong together when
  // their frame numbers agree).
  std::shared_ptr<const PanelPicture> last_picture;
  std::uint32_t last_picture_frame = 0;
  FrameRecord last_record;
  bool last_frame_has_panel = false;  // it went out with its panel
  // A frame waiting for its record, and its picture.
  bool frame_waits = false;
  std::uint32_t waiting_frame = 0;
  std::shared_ptr<const PanelPicture> waiting_picture;
};

// A frame shown: its picture is taken (half a microsecond while display memory stays as it
// was). True when the frame is to wait for its record (the inspector is open); false when it
// goes out now, without a panel.
bool handover_frame(InspectHandover& h, const Machine& m, const Demo& demo, std::uint32_t frame,
                    bool inspecting);

// What a record does to a waiting frame: nothing waits, or the frame goes out now, with its
// panel (drawn from `picture` and the record) when the record is its own.
struct HandoverRelease {
  bool frame_goes = false;
  std::shared_ptr<const PanelPicture> picture;  // null: the frame goes without a panel
};

// A shown frame's record, as the next frame begins.
HandoverRelease handover_record(InspectHandover& h, const FrameRecord& record);

// As the machine begins to hold: the held frame's picture, when the last record is its own
// (then h.last_record is the record to draw its panel with); else null.
std::shared_ptr<const PanelPicture> handover_held_picture(const InspectHandover& h);

// A new run on a fresh machine: nothing waits and nothing is kept, but the cache, which
// knows display memory as the picture last taken showed it.
void handover_restart(InspectHandover& h);

}  // namespace quimbel

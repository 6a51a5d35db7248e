#include "host/headless.h"

#include <cstdio>
#include <memory>

#include "control/demo.h"
#include "host/session.h"

namespace quimbel {
namespace {

struct HeadlessState {
  const Options* options = nullptr;
  Machine* machine = nullptr;
  std::uint32_t frames_seen = 0;
};

void on_frame(void* context, const Frame& frame) {
  auto& s = *static_cast<HeadlessState*>(context);
  s.frames_seen = frame.number;
  if (frame.number == s.options->frames) keyboard_send(*s.machine, s.machine->now, esc_make_code);
}

}  // namespace

int run_headless(const Options& options) {
  Session session(options.dir);
  HeadlessState state{&options, &session.machine(), 0};
  Machine& m = session.machine();
  m.host.frame = on_frame;
  m.host.frame_context = &state;
  if (options.frames == 0) keyboard_send(m, 0, esc_make_code);
  return session.run();
}

}  // namespace quimbel

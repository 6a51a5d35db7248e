#include "synth/speaker.h"

#include <algorithm>

#include "synth/output_stage.h"
#include "synth/path.h"
#include "synth/speaker_model.h"
#include "synth/step_tables.h"

namespace quimbel {
namespace synth {
namespace {

const SpeakerModelCalls& model_calls(SpeakerModel model) {
  return model == SpeakerModel::clean ? clean_model : line_model;
}

void sink_connect(void* context, EmuTime at, bool connected) {
  speaker_connect(*static_cast<Speaker*>(context), at, connected);
}

}  // namespace

[[gnu::noinline]] void render_to_backlog(Speaker& s, std::int64_t overflow) {
  const std::size_t at = s.backlog.size();
  s.backlog.resize(at + static_cast<std::size_t>(overflow));
  render_block(s, s.backlog.data() + at, overflow);
}

}  // namespace synth

using namespace synth;

void speaker_init(Speaker& s, SpeakerModel model, SpeakerOutput output, SpeakerCone cone) {
  s = Speaker{};
  s.model = model;
  s.output = output;
  s.cone = cone;
  s.tables = &speaker_tables();
  for (SpeakerPath* path : {&s.line, &s.clean}) {
    path->residual.assign(ring_size + ring_tail, 0.0f);
    path->delta.assign(ring_size, 0.0);
  }
}

void speaker_edge(Speaker& s, EmuTime at, bool high) {
  model_calls(s.model).edge(&s, at, high);
}

void speaker_count_write(Speaker& s, EmuTime at, PitMode mode, std::uint32_t count) {
  const SpeakerModelCalls& calls = model_calls(s.model);
  if (calls.count) calls.count(&s, at, mode, count);
}

void speaker_connect(Speaker& s, EmuTime at, bool connected) {
  at = advance_to(s, at);
  if (s.output == SpeakerOutput::direct) return;
  // What the line does from `at` on is heard from half a kernel before it.
  couple_connect(s.coupling, s.rendered, position(at).sample - clean_lead + 1, connected);
}

std::size_t speaker_render(Speaker& s, EmuTime up_to, std::int16_t* out, std::size_t capacity) {
  model_calls(s.model).settle(s, up_to);
  std::size_t written = 0;
  while (written < capacity && s.backlog_read < s.backlog.size()) {
    out[written++] = s.backlog[s.backlog_read++];
  }
  if (s.backlog_read == s.backlog.size()) {
    s.backlog.clear();
    s.backlog_read = 0;
  }
  const std::int64_t due = speaker_samples_before(up_to) - s.rendered;
  const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(capacity - written), due);
  if (n > 0) render_block(s, out + written, n);
  return written + static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

SpeakerSink speaker_sink(Speaker& s) {
  const SpeakerModelCalls& calls = model_calls(s.model);
  return {calls.edge, &s, calls.count, sink_connect};
}

}  // namespace quimbel

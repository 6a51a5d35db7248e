// Standard error held while a library probes the system (a display or sound library prints
// its own complaints as it tries what it finds): while a HeldStderr lives, descriptor 2 goes
// into a file in memory; at its end, of what was written meanwhile only the program's own
// lines ("quimbel...") go on to the standard error it had. One at a time: it is not nested.
#pragma once

namespace quimbel::io {

class HeldStderr {
 public:
  HeldStderr();
  ~HeldStderr();
  HeldStderr(const HeldStderr&) = delete;
  HeldStderr& operator=(const HeldStderr&) = delete;

 private:
  int saved_ = -1;
  int held_ = -1;
};

}  // namespace quimbel::io

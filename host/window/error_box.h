// Started from the desktop menu, the program has no terminal: what went wrong is shown in a
// message box as well (as standard error had it). Under X11 SDL draws the box with the
// server's core fonts; every X server has its built-in "fixed", which is enough.
#pragma once

#include <string>

namespace quimbel {

// Returns once the box is closed, or at once when none can be shown (no display).
void show_error_box(const std::string& text);

}  // namespace quimbel

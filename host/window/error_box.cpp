#include "host/window/error_box.h"

#include <SDL.h>

namespace quimbel {

void show_error_box(const std::string& text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quimbel: error", text.c_str(), nullptr);
}

}  // namespace quimbel

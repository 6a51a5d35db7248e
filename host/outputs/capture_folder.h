// Where the window's captures go (F12 shots, F8 pictures, F9 films, F10 sound): --capture-dir, else
// the folder "Quimbel" in the desktop's pictures folder, so a player started from a desktop menu
// does not litter the home folder. The folder is made when the first capture needs it.
//
// Captures are numbered in one sequence per folder: quimbel-0001.png and its 1600x1200 copy,
// quimbel-0002.mkv, quimbel-0003.wav, quimbel-0004.gif, each under the first number no capture uses
// yet.
#pragma once

#include <string>
#include <vector>

namespace quimbel {

// The pictures folder as the desktop names it: `xdg-user-dir PICTURES` (the user's
// user-dirs.dirs), else $XDG_PICTURES_DIR, else ~/Pictures; then its "Quimbel". Without a
// home folder, "Quimbel" in the working directory.
std::string default_capture_folder();

// Makes the folder and its missing parents; false with "cannot make the capture folder DIR:
// reason".
bool make_capture_folder(const std::string& folder, std::string& error);

// "quimbel-0001": the number after the highest of the captures in the folder and of those
// being written (`busy`: the stems of recordings going, whose files appear when complete);
// false with a reason once quimbel-9999 is taken.
bool next_capture_stem(const std::string& folder, const std::vector<std::string>& busy,
                       std::string& stem, std::string& error);

}  // namespace quimbel

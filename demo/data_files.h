// The names under which the demo opens its five data files in the DOS current directory.
// The build reads them from here too (demo/data_files.cmake: the content build, the install,
// the page), so a name is changed in this file alone.
#pragma once

namespace quimbel {

inline constexpr char curve_file_name[12] = "QUIMBEL.CRV";
inline constexpr char font_file_name[12] = "QUIMBEL.FNT";
inline constexpr char text_file_name[12] = "QUIMBEL.COD";
inline constexpr char picture_file_name[12] = "QUIMBEL.PCM";
inline constexpr char sound_file_name[12] = "quimbel.snd";

// In the order the demo opens them.
inline constexpr const char* data_file_names[] = {curve_file_name, font_file_name, text_file_name,
                                                  picture_file_name, sound_file_name};

}  // namespace quimbel

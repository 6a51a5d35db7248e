// The demo's five data files: their names and how much of each the demo reads.
#pragma once

#include <cstddef>

#include "display/path_scroller.h"
#include "display/picture.h"
#include "display/text_scroller.h"
#include "sound/sample_file.h"

namespace quimbel::assets {

struct DataFile {
  const char* name;
  std::size_t demo_reads;  // the most the demo reads of it
};

inline constexpr DataFile data_files[] = {{curve_file_name, curve_file_size},
                                          {font_file_name, font_file_size},
                                          {text_file_name, text_buffer_size},
                                          {picture_file_name, picture_read_size},
                                          {sound_file_name, sound_file_read_size}};

}  // namespace quimbel::assets

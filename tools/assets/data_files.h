// The demo's five data files: their names and how much of each the demo reads.
#pragma once

#include <cstddef>

#include "demo/path_scroller.h"
#include "demo/picture.h"
#include "demo/sample_file.h"
#include "demo/text_scroller.h"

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

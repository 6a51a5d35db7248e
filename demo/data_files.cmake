# The demo's five data file names, read from demo/data_files.h, where they are defined:
#   quimbel_data_files      the five, in the order the demo opens them
#   quimbel_curve_file, quimbel_font_file, quimbel_text_file, quimbel_picture_file,
#   quimbel_sound_file      each by its kind
# A change to the header configures the build again.
set(quimbel_data_files_header ${CMAKE_CURRENT_LIST_DIR}/data_files.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quimbel_data_files_header})
file(STRINGS ${quimbel_data_files_header} quimbel_name_lines
     REGEX "^inline constexpr char [a-z]+_file_name\\[12\\] = \"[^\"]+\";$")
set(quimbel_data_files "")
foreach(line IN LISTS quimbel_name_lines)
  string(REGEX MATCH "char ([a-z]+)_file_name\\[12\\] = \"([^\"]+)\"" matched "${line}")
  set(quimbel_${CMAKE_MATCH_1}_file "${CMAKE_MATCH_2}")
  list(APPEND quimbel_data_files "${CMAKE_MATCH_2}")
endforeach()
list(LENGTH quimbel_data_files quimbel_data_file_count)
foreach(kind curve font text picture sound)
  if(NOT DEFINED quimbel_${kind}_file OR NOT quimbel_data_file_count EQUAL 5)
    message(FATAL_ERROR "${quimbel_data_files_header}: the five data file names are not "
                        "found as `inline constexpr char KIND_file_name[12] = \"NAME\";`")
  endif()
endforeach()

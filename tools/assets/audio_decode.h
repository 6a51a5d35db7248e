// Sound files that libsndfile does not read (M4A and AAC, WebM, Matroska, Opus in any
// container, and the rest FFmpeg knows) decoded with FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quimbel::assets {

// What `sound encode` and `build` read, for the messages that refuse a file.
inline constexpr const char* sound_formats_read =
    "WAV, AIFF, FLAC, Ogg (Vorbis, Opus), MP3, M4A/AAC, WebM and the others FFmpeg reads";

// Interleaved float frames of a file's first sound stream, from its start.
struct DecodedSound {
  double rate = 0;
  int channels = 0;
  double seconds = 0;  // the file's length as it says, or what was decoded
  std::vector<float> interleaved;
};

// The sound in `bytes` up to `until_seconds` (all of it when it is shorter), the file
// `path`. Nothing outside `bytes` is opened: a playlist or a reference to another file is not
// followed. Empty when FFmpeg takes the bytes for no sound at all; a sound that cannot be
// decoded to its end is refused with InputError naming `path`.
std::optional<DecodedSound> decode_sound_file(const std::string& path,
                                              std::span<const std::uint8_t> bytes,
                                              double until_seconds);

}  // namespace quimbel::assets

#include "tools/assets/audio_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "tools/assets/asset_io.h"

namespace quimbel::assets {
namespace {

struct Memory {
  std::span<const std::uint8_t> bytes;
  std::int64_t at = 0;
};

int read_memory(void* opaque, std::uint8_t* out, int size) {
  auto& m = *static_cast<Memory*>(opaque);
  const auto left = static_cast<std::int64_t>(m.bytes.size()) - m.at;
  if (left <= 0) return AVERROR_EOF;
  const auto n = static_cast<int>(std::min<std::int64_t>(left, size));
  std::memcpy(out, m.bytes.data() + m.at, static_cast<std::size_t>(n));
  m.at += n;
  return n;
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto& m = *static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(m.bytes.size());
  if (whence & AVSEEK_SIZE) return size;
  const std::int64_t base = (whence & 3) == SEEK_CUR ? m.at : (whence & 3) == SEEK_END ? size : 0;
  if (base + offset < 0 || base + offset > size) return AVERROR(EINVAL);
  m.at = base + offset;
  return m.at;
}

// A demuxer that would open another file (a playlist, a reference movie) may not.
int refuse_to_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct Decoder {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* converter = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&converter);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

std::string reason(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace

std::optional<DecodedSound> decode_sound_file(const std::string& path,
                                              std::span<const std::uint8_t> bytes,
                                              double until_seconds) {
  // The tool says what is wrong in its own words; FFmpeg's log would only repeat it.
  av_log_set_level(AV_LOG_QUIET);
  Memory memory{bytes};
  Decoder d;
  if (!d.packet || !d.frame) throw InputError(path + ": out of memory");
  constexpr int io_buffer_bytes = 64 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_bytes));
  d.io = buffer ? avio_alloc_context(buffer, io_buffer_bytes, 0, &memory, read_memory, nullptr,
                                     seek_memory)
                : nullptr;
  if (!d.io) {
    av_free(buffer);
    throw InputError(path + ": out of memory");
  }
  d.format = avformat_alloc_context();
  if (!d.format) throw InputError(path + ": out of memory");
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.format->io_open = refuse_to_open;
  if (avformat_open_input(&d.format, nullptr, nullptr, nullptr) < 0) return std::nullopt;
  if (avformat_find_stream_info(d.format, nullptr) < 0) return std::nullopt;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream == AVERROR_STREAM_NOT_FOUND) return std::nullopt;
  if (stream < 0 || !codec)
    throw InputError(path + ": its sound is in a coding that cannot be read (" + reason(stream) +
                     ")");
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) throw InputError(path + ": out of memory");
  if (avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0)
    throw InputError(path + ": cannot decode its " + codec->name + " sound");
  // A damaged packet is an error, not a stretch of hidden silence.
  d.codec->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(d.codec, codec, nullptr) < 0)
    throw InputError(path + ": cannot decode its " + codec->name + " sound");
  const int channels = d.codec->ch_layout.nb_channels;
  if (channels < 1 || channels > 64 || d.codec->sample_rate < 1)
    throw InputError(path + ": not a sound that can be used");
  // The decoder's samples as interleaved floats, channels and rate as they are.
  if (swr_alloc_set_opts2(&d.converter, &d.codec->ch_layout, AV_SAMPLE_FMT_FLT,
                          d.codec->sample_rate, &d.codec->ch_layout, d.codec->sample_fmt,
                          d.codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(d.converter) < 0)
    throw InputError(path + ": cannot convert its " + codec->name + " samples");

  DecodedSound sound;
  sound.rate = d.codec->sample_rate;
  const auto frames = static_cast<std::size_t>(std::ceil(until_seconds * sound.rate));
  sound.channels = channels;
  const auto take = [&](const AVFrame* f) {
    const std::size_t have = sound.interleaved.size() / static_cast<std::size_t>(channels);
    if (have >= frames || f->nb_samples <= 0) return;
    const auto count = static_cast<std::size_t>(f->nb_samples);
    sound.interleaved.resize((have + count) * static_cast<std::size_t>(channels));
    auto* out = reinterpret_cast<std::uint8_t*>(sound.interleaved.data() + have * channels);
    const int got = swr_convert(d.converter, &out, f->nb_samples,
                                const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) throw InputError(path + ": cannot convert its samples");
    sound.interleaved.resize(std::min(have + static_cast<std::size_t>(got), frames) *
                             static_cast<std::size_t>(channels));
  };
  const auto damaged = [&](int error) {
    const double at = static_cast<double>(sound.interleaved.size()) / channels / sound.rate;
    char when[32];
    std::snprintf(when, sizeof when, "%.2f s", at);
    return InputError(path + ": damaged after " + when + " (" + reason(error) + ")");
  };
  const auto drain = [&] {
    for (;;) {
      const int r = avcodec_receive_frame(d.codec, d.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw damaged(r);
      take(d.frame);
      av_frame_unref(d.frame);
    }
  };
  const auto enough = [&] {
    return sound.interleaved.size() / static_cast<std::size_t>(channels) >= frames;
  };
  for (;;) {
    const int r = av_read_frame(d.format, d.packet);
    if (r == AVERROR_EOF) break;
    if (r < 0) throw damaged(r);
    if (d.packet->stream_index == stream) {
      const int sent = avcodec_send_packet(d.codec, d.packet);
      av_packet_unref(d.packet);
      if (sent < 0) throw damaged(sent);
      drain();
      if (enough()) break;
    } else {
      av_packet_unref(d.packet);
    }
  }
  if (!enough()) {
    avcodec_send_packet(d.codec, nullptr);
    drain();
  }
  const double decoded = static_cast<double>(sound.interleaved.size()) / channels / sound.rate;
  const double claimed =
      d.format->duration > 0 ? static_cast<double>(d.format->duration) / AV_TIME_BASE : decoded;
  // A file cut short ends before the length its header gives; a coder's priming and padding
  // make a few tens of milliseconds of difference, no more.
  if (!enough() && decoded + 0.25 < claimed) {
    char text[96];
    std::snprintf(text, sizeof text, ": damaged: it ends after %.2f s of the %.2f s it claims",
                  decoded, claimed);
    throw InputError(path + text);
  }
  sound.seconds = enough() ? claimed : decoded;
  return sound;
}

}  // namespace quimbel::assets

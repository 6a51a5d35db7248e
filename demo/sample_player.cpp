#include "demo/sample_player.h"

#include <algorithm>
#include <span>

#include "platform/pc.h"

namespace quimbel {
namespace {

constexpr std::uint8_t timer_vector = 0x08;
constexpr std::uint16_t ivt_timer_offset_word = ivt_entry(timer_vector);  // 0000:0020h
constexpr std::uint16_t ivt_timer_segment_word = ivt_timer_offset_word + 2;

constexpr std::uint8_t pit_channel0_mode3 = 0x36;  // channel 0, low then high byte, square wave
constexpr std::uint8_t pit_channel2_mode0 = 0xB0;  // channel 2, low then high byte, one-shot count
constexpr std::uint8_t speaker_gate_and_data = 0x03;  // port 61h: channel 2 gate, output to speaker
constexpr std::uint8_t pic_timer_only = 0xFE;
constexpr std::uint8_t end_of_interrupt = 0x20;

// Block k starts k times 2,999 paragraphs above this base.
constexpr std::uint16_t blocks_base = sample_memory_segment - block_paragraphs;

constexpr bool sequence_names_blocks() {
  for (const std::uint16_t block : SamplePlayer::block_sequence) {
    if (block < 1 || block > block_count) return false;
  }
  return true;
}
// The tick's fetch stays inside sample_memory only if every entry names one of the blocks.
static_assert(sequence_names_blocks());
static_assert(block_count * block_length <= sample_memory_size);

void start(Machine& m, SamplePlayer& p) {
  p.block_segment = sample_memory_segment;
  p.saved_pic_mask = in8(m, 0x21);

  const DosResult opened = dos_open(m, sound_file_name, access_read_only);
  if (opened.carry) {
    cli(m);
    return;
  }
  for (const SoundRead& read : sound_reads) {
    // The last read may ask for more than is left of sample_memory; it asks only for the
    // room there is (from byte 191,936 on nothing is ever played, so nothing is lost).
    const std::span<std::uint8_t> destination =
        std::span<std::uint8_t>(p.sample_memory).subspan(read.destination);
    const auto count =
        static_cast<std::uint16_t>(std::min<std::size_t>(read.count, destination.size()));
    if (dos_read(m, opened.value, count, destination).carry) {
      cli(m);
      return;
    }
  }

  // DOS returns with interrupts enabled, so they are disabled again after every call: the
  // timer must not be reprogrammed, nor a tick taken, before the handler is ready.
  cli(m);
  p.saved_timer_vector = dos_get_vector(m, timer_vector);
  cli(m);
  dos_set_vector(m, timer_vector, machine_register_handler(m, timer_tick, &p));
  p.timer_installed = true;
  cli(m);
  p.sample_index = 1;

  out8(m, 0x43, pit_channel0_mode3);
  out8(m, 0x40, static_cast<std::uint8_t>(tick_divisor));
  out8(m, 0x40, static_cast<std::uint8_t>(tick_divisor >> 8));

  cli(m);
  p.saved_speaker_control = in8(m, 0x61);
  out8(m, 0x61, p.saved_speaker_control | speaker_gate_and_data);
  // Only IRQ0 from here on: the keyboard interrupt is held back and the frame loop reads the
  // keyboard port itself.
  out8(m, 0x21, pic_timer_only);
  out8(m, 0x43, pit_channel2_mode0);
  in8(m, 0x60);
  cli(m);
}

void stop(Machine& m, SamplePlayer& p) {
  if (!p.timer_installed) {
    sti(m);
    return;
  }
  // Ticks at the fast rate are still served until interrupts go off.
  out8(m, 0x21, p.saved_pic_mask);
  cli(m);
  poke16(m, 0, ivt_timer_offset_word, p.saved_timer_vector.offset);
  poke16(m, 0, ivt_timer_segment_word, p.saved_timer_vector.segment);
  p.timer_installed = false;
  out8(m, 0x61, p.saved_speaker_control);
  out8(m, 0x43, pit_channel0_mode3);
  out8(m, 0x40, 0x00);  // 0 counts as 65,536: 18.2 interrupts a second
  out8(m, 0x40, 0x00);
  sti(m);
}

}  // namespace

void sound_control(Machine& m, SamplePlayer& player, std::uint16_t mode) {
  if (mode == sound_start_mode) {
    start(m, player);
  } else {
    stop(m, player);
  }
}

void timer_tick(Machine& m, void* context) {
  SamplePlayer& p = *static_cast<SamplePlayer*>(context);
  std::uint8_t value = 0;
  if (++p.sample_index != block_length) {
    const std::size_t linear =
        static_cast<std::size_t>(p.block_segment - sample_memory_segment) * 16 + p.sample_index;
    value = p.sample_memory[linear];
  } else {
    // Past entry 31 the walk goes on at entry 1: entry 0 is played only once, from start.
    if (++p.seq_cursor == SamplePlayer::block_sequence.size()) p.seq_cursor = 1;
    const std::uint16_t block = SamplePlayer::block_sequence[p.seq_cursor];
    std::uint16_t segment = blocks_base;
    for (std::uint16_t k = 0; k < block; ++k) segment += block_paragraphs;
    p.block_segment = segment;
    p.sample_index = 0;
    // Offset 0 of a block is never played: the switching tick sends the block number.
    value = static_cast<std::uint8_t>(block);
  }
  // A new mode-0 count drives the output low at once; it goes high value + 1 clocks after
  // the high byte, which starts the count.
  out8(m, 0x42, value);
  out8(m, 0x42, 0x00);
  out8(m, 0x20, end_of_interrupt);
}

}  // namespace quimbel

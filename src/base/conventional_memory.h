// The emulated conventional memory: one block addressed by linear address
// (segment * 16 + offset), zeroed at start-up. Fixed places are named here so
// that one test can pin them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t conventional_memory_size = 1114099;

namespace conventional_address {
constexpr uint32_t keyboard_flags_1 = 0x417; // shift/lock status byte
constexpr uint32_t keyboard_flags_2 = 0x418; // held-key status byte
constexpr uint32_t typed_key_head = 0x41A;   // ring's read offset (16-bit)
constexpr uint32_t typed_key_tail = 0x41C;   // ring's write offset (16-bit)
constexpr uint32_t typed_key_ring = 0x41E;   // 16 pairs, to 0x43D
constexpr uint32_t timer_ticks = 0x46C;      // 0x46C-0x46E
constexpr uint32_t keyboard_flags_3 = 0x496; // extended-keyboard status byte
constexpr uint32_t string_low_block = 0x500; // 65,536 bytes
constexpr uint32_t video_memory = 0xB8000;   // first text pages
} // namespace conventional_address

// Bytes that more than one thread touches (the key ring's offsets, the text
// cells that frame production reads) are accessed through std::atomic_ref by
// their owners; everything else is plain.
alignas(64) extern uint8_t conventional_memory[conventional_memory_size];

// Zeroes the whole block (start-up).
void clear_conventional_memory();

// LZW as PostScript's LZWDecode reads it by default: codes of 9 to 12 bits,
// most significant bit first, 256 clearing the table and 257 ending the
// data, each code one bit wider from the moment the table's next free code
// reaches the wider width's first (its "early change" of 1). The table is
// cleared when full, so every code stays within 12 bits.
#include <cstring>

#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

const uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
const uint32_t kFirstWidth = 9, kMostWidth = 12;
// Cleared before the next code could reach 4095, the last a decoder holds.
const uint32_t kFull = 4094;

}  // namespace

LzwEncoder::LzwEncoder(ByteSink* sink) : sink_(sink), slots_(kSlots) { Reset(); }

void LzwEncoder::Reset() {
  ++generation_;
  next_ = kFirstFree;
  width_ = kFirstWidth;
}

// A string is its prefix's code and one more byte: found in an open table
// whose stale entries are those of an earlier generation.
LzwEncoder::Slot* LzwEncoder::Find(uint32_t key) {
  uint32_t at = (key * 2654435761u) >> (32 - kSlotBits);
  while (slots_[at].Generation == generation_ && slots_[at].Key != key) at = (at + 1) & (kSlots - 1);
  return &slots_[at];
}

void LzwEncoder::Emit(uint32_t code) {
  bits_ = bits_ << width_ | code;
  count_ += width_;
  while (count_ >= 8) {
    count_ -= 8;
    uint8_t byte = uint8_t(bits_ >> count_);
    out_[used_++] = byte;
    if (used_ == sizeof out_) Flush();
  }
  bits_ &= (uint64_t(1) << count_) - 1;
}

// After each code the decoder adds an entry (but after the first since a
// clear); the width follows the table's next free code as its does.
void LzwEncoder::Grow() {
  ++next_;
  if (next_ == (1u << width_) && width_ < kMostWidth) ++width_;
}

void LzwEncoder::Flush() {
  sink_->Put(out_, used_);
  used_ = 0;
}

void LzwEncoder::Put(const uint8_t* bytes, size_t count) {
  size_t i = 0;
  if (!started_ && count > 0) {
    Emit(kClear);
    current_ = bytes[0];
    started_ = true;
    i = 1;
  }
  for (; i < count; ++i) {
    uint32_t key = current_ << 8 | bytes[i];
    Slot* slot = Find(key);
    if (slot->Generation == generation_) {
      current_ = slot->Code;
      continue;
    }
    Emit(current_);
    *slot = {key, uint16_t(next_), generation_};
    Grow();
    if (next_ >= kFull) {
      Emit(kClear);
      Reset();
    }
    current_ = bytes[i];
  }
}

void LzwEncoder::Finish() {
  if (started_) {
    Emit(current_);
    Grow();
  } else {
    Emit(kClear);
  }
  Emit(kEnd);
  // The last byte, its spare bits zero.
  if (count_ > 0) out_[used_++] = uint8_t(bits_ << (8 - count_));
  count_ = 0;
  Flush();
}

}  // namespace eps
}  // namespace qveps

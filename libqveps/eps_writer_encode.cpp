// The writer's output and the text encodings of its samples: the buffered
// sink, rows with their pad bits cleared, ASCII85, hex lines and RunLength.
#include <cstring>

#include "eps_writer_parts.h"
#include "hex_digits.h"

namespace qveps {
namespace eps {

// -- Sink

namespace {
// Large enough that fwrite passes whole pieces to the system.
const size_t kSinkBuffer = 1 << 18;
}  // namespace

Sink::Sink(std::FILE* file) : file_(file), buffer_(file != nullptr ? kSinkBuffer : kReserveMost) {}

bool Sink::Flush() {
  if (used_ == 0 || failed_) {
    used_ = 0;
    return !failed_;
  }
  if (file_ == nullptr)
    memory_.append(buffer_.data(), used_);
  else if (std::fwrite(buffer_.data(), 1, used_, file_) != used_)
    failed_ = true;
  taken_ += used_;
  used_ = 0;
  return !failed_;
}

char* Sink::Reserve(size_t count) {
  if (buffer_.size() - used_ < count) Flush();
  return buffer_.data() + used_;
}

bool Sink::Put(const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    size_t room = buffer_.size() - used_;
    if (room == 0) {
      Flush();
      room = buffer_.size();
    }
    size_t piece = count < room ? count : room;
    std::memcpy(buffer_.data() + used_, p, piece);
    used_ += piece;
    p += piece;
    count -= piece;
  }
  return !failed_;
}

// -- Raster

const uint8_t* Raster::Row(uint32_t y, uint8_t* scratch) const {
  const uint8_t* row = Pixels + size_t(y) * Stride;
  uint32_t spare = uint32_t(RowBytes * 8 - size_t(Width) * Components * Bits);
  if (spare == 0) return row;
  std::memcpy(scratch, row, RowBytes);
  scratch[RowBytes - 1] &= uint8_t(0xFF << spare);
  return scratch;
}

// -- ASCII85

namespace {

uint32_t GroupWord(const uint8_t* group) {
  return uint32_t(group[0]) << 24 | uint32_t(group[1]) << 16 | uint32_t(group[2]) << 8 | group[3];
}

void Base85Digits(uint32_t word, char* chars) {
  for (int i = 4; i >= 0; --i) {
    chars[i] = char('!' + word % 85);
    word /= 85;
  }
}

}  // namespace

// A group's characters never straddle a line; a line that would start with
// '%' starts with a blank instead (whitespace is nothing to the decoder).
char* Ascii85::PutChars(const char* chars, uint32_t count, char* out) {
  if (column_ + count > kLineChars) {
    *out++ = '\n';
    column_ = 0;
  }
  if (column_ == 0 && chars[0] == '%') {
    *out++ = ' ';
    ++column_;
  }
  std::memcpy(out, chars, count);
  column_ += count;
  return out + count;
}

// Whole groups, a batch to a reservation: at most 7 characters a group.
void Ascii85::PutGroups(const uint8_t* bytes, size_t groups) {
  const size_t kBatch = Sink::kReserveMost / 7;
  while (groups > 0) {
    size_t n = groups < kBatch ? groups : kBatch;
    char* start = sink_->Reserve(7 * n);
    char* out = start;
    for (size_t g = 0; g < n; ++g, bytes += 4) {
      uint32_t word = GroupWord(bytes);
      char chars[5] = {'z'};
      if (word != 0) Base85Digits(word, chars);
      out = PutChars(chars, word == 0 ? 1 : 5, out);
    }
    sink_->Commit(size_t(out - start));
    groups -= n;
  }
}

void Ascii85::Put(const uint8_t* bytes, size_t count) {
  while (pendingCount_ > 0 && pendingCount_ < 4 && count > 0) {
    pending_[pendingCount_++] = *bytes++;
    --count;
  }
  if (pendingCount_ == 4) {
    PutGroups(pending_, 1);
    pendingCount_ = 0;
  }
  PutGroups(bytes, count / 4);
  bytes += count / 4 * 4;
  for (count %= 4; count > 0; --count) pending_[pendingCount_++] = *bytes++;
}

// A last group of n bytes (1 to 3) is padded with zeros and written as its
// first n + 1 characters; never as "z". "~>" stays whole on one line.
void Ascii85::Finish() {
  char* start = sink_->Reserve(16);
  char* out = start;
  if (pendingCount_ > 0) {
    uint8_t group[4] = {0, 0, 0, 0};
    std::memcpy(group, pending_, pendingCount_);
    char chars[5];
    Base85Digits(GroupWord(group), chars);
    out = PutChars(chars, pendingCount_ + 1, out);
    pendingCount_ = 0;
  }
  out = PutChars("~>\n", 3, out);
  column_ = 0;
  sink_->Commit(size_t(out - start));
}

// -- Hex lines

void HexLines::Put(const uint8_t* bytes, size_t count) {
  if (lineCount_ > 0) {
    size_t piece = count < kLineBytes - lineCount_ ? count : kLineBytes - lineCount_;
    std::memcpy(line_ + lineCount_, bytes, piece);
    lineCount_ += uint32_t(piece);
    bytes += piece;
    count -= piece;
    if (lineCount_ < kLineBytes) return;
    char* out = sink_->Reserve(2 * kLineBytes + 1);
    EncodeHex(line_, kLineBytes, out);
    out[2 * kLineBytes] = '\n';
    sink_->Commit(2 * kLineBytes + 1);
    lineCount_ = 0;
  }
  // Whole lines straight from the rows, as many as one reservation holds.
  const size_t lineChars = 2 * kLineBytes + 1, perReserve = Sink::kReserveMost / lineChars;
  while (count >= kLineBytes) {
    size_t lines = count / kLineBytes < perReserve ? count / kLineBytes : perReserve;
    char* out = sink_->Reserve(lines * lineChars);
    for (size_t i = 0; i < lines; ++i, out += lineChars, bytes += kLineBytes) {
      EncodeHex(bytes, kLineBytes, out);
      out[2 * kLineBytes] = '\n';
    }
    sink_->Commit(lines * lineChars);
    count -= lines * kLineBytes;
  }
  std::memcpy(line_, bytes, count);
  lineCount_ = uint32_t(count);
}

void HexLines::Finish() {
  if (lineCount_ == 0) return;
  char* out = sink_->Reserve(2 * kLineBytes + 1);
  EncodeHex(line_, lineCount_, out);
  out[2 * lineCount_] = '\n';
  sink_->Commit(2 * lineCount_ + 1);
  lineCount_ = 0;
}

// -- RunLength

// A run of three or more equal bytes is a repeat (two bytes: 257 - n, the
// byte); everything else goes in literals of at most 128 bytes (n - 1, the
// bytes). A pair of equal bytes stays in its literal, where it costs two
// bytes rather than the two of a repeat plus the literal it would break.
size_t RunLengthEncode(const uint8_t* in, size_t count, uint8_t* out) {
  size_t o = 0, i = 0, literal = 0;  // literal: where the open literal starts
  auto closeLiteral = [&](size_t end) {
    while (literal < end) {
      size_t n = end - literal < 128 ? end - literal : 128;
      out[o++] = uint8_t(n - 1);
      std::memcpy(out + o, in + literal, n);
      o += n;
      literal += n;
    }
  };
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      closeLiteral(i);
      out[o++] = uint8_t(257 - run);
      out[o++] = in[i];
      i += run;
      literal = i;
    } else {
      i += run;
    }
  }
  closeLiteral(count);
  return o;
}

}  // namespace eps
}  // namespace qveps

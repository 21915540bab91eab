// What the writer must know of a JPEG given beside the pixels: its frame
// (size, components, and whether its samples and coding are ones DCTDecode
// reads, and from which LanguageLevel) and whether an Adobe marker says its
// CMYK samples are stored inverted. The markers are walked up to the first
// scan, each length checked against the bytes.
#include <cstring>

#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

enum : uint8_t {
  kStartOfImage = 0xD8,
  kEndOfImage = 0xD9,
  kStartOfScan = 0xDA,
  kAdobe = 0xEE,  // APP14
};

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Markers without a segment: TEM and the restart markers.
bool Standalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Every start of frame: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool FrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The LanguageLevel whose DCTDecode reads the frame's coding, or 0 where
// none does. PostScript defines baseline (SOF0) and extended (SOF1)
// sequential Huffman coding of 8-bit samples from Level 2, progressive
// (SOF2) only from Level 3 (Level 2 printers cannot draw it); lossless
// (SOF3), hierarchical (SOF5 to SOF7, SOF13 to SOF15) and arithmetic
// coding (SOF9 to SOF11) nowhere.
int DctLevelOf(uint8_t marker, uint8_t precision) {
  if (precision != 8) return 0;
  return marker == 0xC0 || marker == 0xC1 ? 2 : marker == 0xC2 ? 3 : 0;
}

bool ReadFrame(uint8_t marker, const uint8_t* segment, uint32_t length, JpegFacts* facts, std::string* error) {
  if (length < 8) {
    *error = "the JPEG's frame header is cut short";
    return false;
  }
  facts->Height = Word(segment + 3);
  facts->Width = Word(segment + 5);
  facts->Components = segment[7];
  facts->DctLevel = DctLevelOf(marker, segment[2]);
  if (facts->Height == 0 || facts->Width == 0) {
    *error = "the JPEG's frame header gives it no size";
    return false;
  }
  if (facts->Components != 1 && facts->Components != 3 && facts->Components != 4) {
    *error = "the JPEG has " + std::to_string(facts->Components) + " components; 1, 3 or 4 can be embedded";
    return false;
  }
  return true;
}

// The length of the segment at `at`, its length field included, where the
// bytes hold it all; 0 where they do not.
uint32_t SegmentLength(const uint8_t* bytes, size_t size, size_t at) {
  if (size - at < 2 || Word(bytes + at) < 2 || Word(bytes + at) > size - at) return 0;
  return Word(bytes + at);
}

// What one marker's segment (length bytes, its length field first) tells:
// the frame, met once, or the Adobe marker. False, with the words, for a
// segment that makes the JPEG one the writer cannot embed.
bool ReadSegment(uint8_t marker, const uint8_t* segment, uint32_t length, bool* frame, JpegFacts* facts,
                 std::string* error) {
  if (FrameMarker(marker)) {
    if (*frame) {
      *error = "the JPEG has two frame headers";
      return false;
    }
    if (!ReadFrame(marker, segment, length, facts, error)) return false;
    *frame = true;
    return true;
  }
  if (marker == kAdobe && length >= 14 && std::memcmp(segment + 2, "Adobe", 5) == 0) facts->Adobe = true;
  return true;
}

}  // namespace

bool ReadJpegFacts(const uint8_t* bytes, size_t size, JpegFacts* facts, std::string* error) {
  *facts = JpegFacts();
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != kStartOfImage) {
    *error = "the JPEG given does not start as a JPEG file";
    return false;
  }
  bool frame = false;
  size_t at = 2;
  // Every pass moves past at least one byte.
  while (at < size) {
    if (bytes[at] != 0xFF) {
      *error = "the JPEG's markers are damaged";
      return false;
    }
    while (at < size && bytes[at] == 0xFF) ++at;  // fill bytes
    if (at >= size) break;
    uint8_t marker = bytes[at++];
    if (Standalone(marker)) continue;
    if (marker == kEndOfImage || marker == kStartOfScan) {
      if (!frame) *error = "the JPEG has no frame header before its image data";
      return frame;
    }
    uint32_t length = SegmentLength(bytes, size, at);
    if (length == 0) break;
    if (!ReadSegment(marker, bytes + at, length, &frame, facts, error)) return false;
    at += length;
  }
  *error = "the JPEG ends before its image data";
  return false;
}

}  // namespace eps
}  // namespace qveps

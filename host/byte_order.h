// Little-endian numbers in file bytes (binary EPS headers, metafile
// records, the words a program's digest is made of), and big-endian ones
// (the picture formats' headers), read a byte at a time
// so that neither alignment nor the machine's own byte order matters. C and
// C++ alike: the binary EPS header's table reads its words with these.
#ifndef QV_BYTE_ORDER_H
#define QV_BYTE_ORDER_H

#include <stdint.h>

static inline uint16_t ReadLittleEndian16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }

static inline uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static inline uint64_t ReadLittleEndian64(const uint8_t* bytes) {
  return (uint64_t)ReadLittleEndian32(bytes) | (uint64_t)ReadLittleEndian32(bytes + 4) << 32;
}

static inline uint16_t ReadBigEndian16(const uint8_t* bytes) { return (uint16_t)(bytes[0] << 8 | bytes[1]); }

static inline uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | (uint32_t)bytes[3];
}

#endif

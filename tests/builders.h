// Bytes the suites build files from: little-endian words, and binary EPS
// files with their three sections, whose header fields a test can then
// overwrite. One place, so every suite builds the format the same way.
#ifndef QVEPS_TESTS_BUILDERS_H
#define QVEPS_TESTS_BUILDERS_H

#include <cstdint>
#include <string>

namespace builders {

inline void PutLittleEndian32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = char(value >> (8 * i));
}

inline uint32_t GetLittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

inline void AppendLittleEndian16(std::string* bytes, uint16_t value) {
  bytes->push_back(char(value & 0xFF));
  bytes->push_back(char(value >> 8));
}

inline void AppendLittleEndian32(std::string* bytes, uint32_t value) {
  AppendLittleEndian16(bytes, uint16_t(value));
  AppendLittleEndian16(bytes, uint16_t(value >> 16));
}

// A binary EPS file: the 30-byte header, then the PostScript section, the
// WMF preview and the TIFF preview, each given one only when not empty.
struct BinaryEps {
  std::string PostScript, Wmf, Tiff;
  enum Field {
    MAGIC = 0,
    PS_OFFSET = 4,
    PS_LENGTH = 8,
    WMF_OFFSET = 12,
    WMF_LENGTH = 16,
    TIFF_OFFSET = 20,
    TIFF_LENGTH = 24,
    CHECKSUM = 28,
    HEADER_BYTES = 30,
  };
  std::string Bytes() const {
    std::string file(HEADER_BYTES, '\0');
    PutLittleEndian32(&file, MAGIC, 0xC6D3D0C5u);
    file[CHECKSUM] = file[CHECKSUM + 1] = char(0xFF);  // no checksum
    Append(&file, PostScript, PS_OFFSET);
    Append(&file, Wmf, WMF_OFFSET);
    Append(&file, Tiff, TIFF_OFFSET);
    return file;
  }
  static void Append(std::string* file, const std::string& section, Field offset) {
    if (section.empty()) return;
    PutLittleEndian32(file, offset, uint32_t(file->size()));
    PutLittleEndian32(file, offset + 4, uint32_t(section.size()));
    *file += section;
  }
};

inline std::string SetField(std::string file, BinaryEps::Field field, uint32_t value) {
  PutLittleEndian32(&file, field, value);
  return file;
}

}  // namespace builders

#endif

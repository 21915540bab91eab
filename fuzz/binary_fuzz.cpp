// Binary EPS through the siblings: the input's first 13 bytes choose the
// options and the six section words of a 30-byte header, the rest is the
// body after it. The test siblings answer (fuzz_host.cpp chooses them).
#include <cstring>

#include "eps_sections.h"
#include "fuzz_host.h"

using namespace fuzzhost;

enum : size_t { kPrefix = 13 };

namespace {

// A 16-bit word from the input names an offset or length near the file; the
// top sixteen values name the extremes a hostile header would hold.
uint32_t SectionWord(uint16_t value) {
  static const uint32_t kExtremes[16] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFE2u, 0x80000000u, 0x7FFFFFFFu, 0x7FFFFFE2u,
                                         0x40000000u, 0x10000000u, 0x01000000u, 0x00100000u, 0x00010000u, 0x0000FFF0u,
                                         0xFFFF0000u, 0x80000001u, 0xFFFFFF00u, 0x00000001u};
  return value < 0xFFF0 ? value : kExtremes[value - 0xFFF0];
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  uint8_t prefix[kPrefix] = {};
  std::memcpy(prefix, data, size < kPrefix ? size : kPrefix);
  std::string file(30, '\0');
  uint8_t* header = reinterpret_cast<uint8_t*>(&file[0]);
  Put32(header, EPS_BINARY_MAGIC);
  for (int i = 0; i < 6; ++i)
    Put32(header + 4 + 4 * i, SectionWord(uint16_t(prefix[1 + 2 * i] | prefix[2 + 2 * i] << 8)));
  header[28] = header[29] = 0xFF;
  if (size > kPrefix) file.append(reinterpret_cast<const char*>(data + kPrefix), size - kPrefix);
  std::string path = WriteInput(reinterpret_cast<const uint8_t*>(file.data()), file.size());

  Kernel before = Snapshot();
  FileInfoRecord info;
  LoadOptionsRecord options;
  std::memset(&info, 0, sizeof info);
  std::memset(&options, 0, sizeof options);
  if (prefix[0] & 1) options.OptionFlags = LOAD_SKIP_POSTSCRIPT;
  int32_t status = Describe(path, &info, prefix[0] & 2 ? nullptr : &options);
  ExpectSame(before, "fltInfo of a binary header");
  ExpectStatus(status, kInfoStatuses, "fltInfo of a binary header");
  if (status != STATUS_SUCCESS) return 0;
  if (info.Format == FORMAT_EPS_TIFF_PREVIEW
          ? info.FromTiffPreview != 1
          : info.Format != FORMAT_EPS_WMF_PREVIEW && info.Format != FORMAT_EPS_POSTSCRIPT)
    Fail("a binary file described as format %d (FromTiffPreview %d)", info.Format, info.FromTiffPreview);
  Rows rows;
  status = Load(path, &info, 65536, &rows);
  ExpectSame(before, "fltLoad of a section");
  ExpectStatus(status, kSectionLoadStatuses, "fltLoad of a section");
  return 0;
}

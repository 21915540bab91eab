// fltSave of a bitmap whose size, row order and rows come from the input,
// read back through fltInfo and fltLoad: the same size, 8 bits, format 16,
// and every row as it was, in the order written. Bytes 0-1: width (0 to
// 3000), byte 2: height (0 to 255, fewer where the picture would pass 8 K
// pixels, to keep runs fast: wider rows take no other paths), byte 3: bit 0 bottom-left row order, bits 1-3
// the ReadBufferSize of the read-back; the rest: pixels, repeated.
#include <cstring>

#include "fuzz_host.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  static const uint32_t kReadSizes[8] = {65536, 1, 2, 7, 64, 121, 4096, 1 << 20};
  uint8_t prefix[4] = {};
  std::memcpy(prefix, data, size < 4 ? size : 4);
  int32_t width = int32_t((prefix[0] | prefix[1] << 8) % 3001);
  int32_t height = prefix[2];
  if (width > 0 && width * height > 8192) height = 8192 / width;
  bool bottomUp = prefix[3] & 1;
  uint32_t readSize = kReadSizes[prefix[3] >> 1 & 7];
  std::string pixels(size_t(width) * size_t(height), '\0');
  if (size > 4)
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(data[4 + i % (size - 4)]);

  std::string path = OutputPath();
  Kernel before = Snapshot();
  int32_t status = Save(path, width, height, pixels, bottomUp ? VIEW_BOTTOM_LEFT : VIEW_TOP_LEFT);
  ExpectSame(before, "fltSave");
  if (status != STATUS_SUCCESS) Fail("fltSave of a %d x %d bitmap answered %d", width, height, status);

  FileInfoRecord info;
  std::memset(&info, 0, sizeof info);
  status = Describe(path, &info, nullptr);
  ExpectSame(before, "fltInfo of a saved file");
  ExpectStatus(status, kInfoStatuses, "fltInfo of a saved file");
  if (width == 0 || height == 0) return 0;  // no picture to describe
  if (status != STATUS_SUCCESS || info.Format != FORMAT_EPS_RASTER || info.Width != width || info.Height != height ||
      info.BitsPerPixel != 8)
    Fail("a saved %d x %d bitmap reads back as status %d, format %d, %d x %d, %d bits", width, height, status,
         info.Format, info.Width, info.Height, info.BitsPerPixel);
  Rows rows;
  rows.CheckFlags = true;
  rows.Height = height;
  rows.KeepBytes = uint32_t(width);
  status = Load(path, &info, readSize, &rows);
  ExpectSame(before, "fltLoad of a saved file");
  if (status != STATUS_SUCCESS || rows.Calls != height)
    Fail("a saved %d x %d bitmap loads with status %d and %d rows", width, height, status, rows.Calls);
  for (int32_t k = 0; k < height; ++k) {
    int32_t source = bottomUp ? height - 1 - k : k;
    if (std::memcmp(rows.Data.data() + size_t(k) * width, pixels.data() + size_t(source) * width, width) != 0)
      Fail("row %d of a saved %d x %d bitmap reads back differently", source, width, height);
  }
  return 0;
}

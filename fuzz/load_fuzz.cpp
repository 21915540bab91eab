// fltInfo, then fltLoad of what it described, with a ReadBufferSize from the
// input's last two bytes (1 to 8192; the file is the whole input). Rows come
// in order with their flags; a successful raster load delivers every row.
#include <cstring>

#include "fuzz_host.h"

using namespace fuzzhost;

namespace {

uint32_t ReadBufferSizeOf(const uint8_t* data, size_t size) {
  if (size < 2) return 1;
  return 1 + ((uint32_t(data[size - 2]) | uint32_t(data[size - 1]) << 8) & 0x1FFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  std::string path = WriteInput(data, size);
  Kernel before = Snapshot();
  FileInfoRecord info;
  LoadOptionsRecord options;
  std::memset(&info, 0, sizeof info);
  std::memset(&options, 0, sizeof options);
  int32_t status = Describe(path, &info, &options);
  ExpectSame(before, "fltInfo");
  ExpectStatus(status, kInfoStatuses, "fltInfo");
  if (status != STATUS_SUCCESS || TooLargeToHold(info)) return 0;
  Rows rows;
  rows.CheckFlags = info.Format == FORMAT_EPS_RASTER;
  rows.Height = info.Height;
  status = Load(path, &info, ReadBufferSizeOf(data, size), &rows);
  ExpectSame(before, "fltLoad");
  if (info.Format == FORMAT_EPS_RASTER) {
    ExpectStatus(status, kRasterLoadStatuses, "fltLoad of a raster");
    if (status == STATUS_SUCCESS && rows.Calls != info.Height)
      Fail("a successful load delivered %d of %d rows", rows.Calls, info.Height);
  } else {
    ExpectStatus(status, kSectionLoadStatuses, "fltLoad of a section");
  }
  return 0;
}

// fltInfo on arbitrary bytes: a documented status, the same description on a
// second call, nothing left behind, and the host's handle still open.
#include <cstring>

#include "fuzz_host.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  std::string path = WriteInput(data, size);
  Kernel before = Snapshot();
  FileInfoRecord first, second;
  LoadOptionsRecord options;
  std::memset(&first, 0, sizeof first);
  std::memset(&second, 0, sizeof second);
  std::memset(&options, 0, sizeof options);
  int32_t status = Describe(path, &first, &options);
  ExpectSame(before, "fltInfo");
  ExpectStatus(status, kInfoStatuses, "fltInfo");
  if (Describe(path, &second, &options) != status || std::memcmp(&first, &second, sizeof first) != 0)
    Fail("fltInfo described the same file differently twice");
  ExpectSame(before, "fltInfo, again");
  if (status != STATUS_SUCCESS) return 0;
  switch (first.Format) {
    case FORMAT_EPS_RASTER:
      if (first.Compression[0] != u'N' || first.Compression[4] != 0) Fail("a raster without \"None\"");
      break;
    case FORMAT_EPS_TIFF_PREVIEW:
      if (first.FromTiffPreview != 1) Fail("format 63 without FromTiffPreview");
      break;
    case FORMAT_EPS_WMF_PREVIEW:
    case FORMAT_EPS_POSTSCRIPT: break;
    default: Fail("fltInfo succeeded with format %d", first.Format);
  }
  return 0;
}

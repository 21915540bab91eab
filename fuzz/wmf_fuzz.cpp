// The WMF preview sibling on arbitrary bytes (see preview_fuzz.h).
#include "preview_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return previewfuzz::Run(u"QVWMF.DLL", data, size);
}

// The preview siblings (qvtif, qvwmf) on arbitrary bytes, without the
// filter: fltInfo on a host's handle, then, when the picture is described
// and a host would hold it, fltLoad into a fresh bitmap. A status outside
// the documented ones, rows out of order, a description that changes from
// one call to the next, or anything left behind aborts. The siblings come
// from QV_FUZZ_SIBLING_DIR, else lib/siblings/real/ beside the kernel.
#ifndef PREVIEW_FUZZ_H
#define PREVIEW_FUZZ_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_host.h"

namespace previewfuzz {

using namespace fuzzhost;

inline FilterEntryFn Entry(const char16_t* library, const char* name) {
  static Qv_DllLoader loaders[2];
  Qv_DllLoader& loader = loaders[library[2] == u'T' ? 0 : 1];
  if (!loader.IsLoaded()) {
    std::string dir;
    if (const char* given = std::getenv("QV_FUZZ_SIBLING_DIR")) {
      dir = given;
    } else {
      Dl_info info;
      if (dladdr(reinterpret_cast<void*>(&KernelSetPluginDirectory), &info) == 0 || info.dli_fname == nullptr)
        Fail("cannot find the kernel library");
      dir = info.dli_fname;
      dir = dir.substr(0, dir.rfind('/')) + "/siblings/real";
    }
    std::u16string name16 = U16(dir);
    KernelSetPluginDirectory(name16.c_str());
    int32_t loaded = loader.LoadWithPath(nullptr, library, library, nullptr);
    KernelSetPluginDirectory(nullptr);
    if (!loaded) {
      // Not built here (no libtiff): there is nothing to run the inputs on.
      std::fprintf(stderr, "preview fuzz: no sibling in %s, inputs not run\n", dir.c_str());
      return nullptr;
    }
    loader.AddFunction("fltInfo");
    loader.AddFunction("fltLoad");
  }
  return reinterpret_cast<FilterEntryFn>(loader.GetFunction(name));
}

struct RowLog {
  FileInfoRecord* Info;
  int32_t Calls;
};

inline int32_t QV_CDECL OnRow(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* row, uint32_t flags, int32_t index,
                              int32_t count, uintptr_t userData) {
  RowLog* log = reinterpret_cast<RowLog*>(userData);
  if (info != log->Info || row == nullptr || count != 1) Fail("a row with the wrong record, buffer or count");
  if (index != log->Calls || index >= info->Height) Fail("row %d delivered as call %d", index, log->Calls);
  uint32_t expected = RowFlagsFor(index, info->Height);
  if (flags != expected) Fail("row %d has flags 0x%x", index, flags);
  // The whole row the bitmap implies must be readable.
  uint32_t bytes = uint32_t((uint64_t(bitmap->Width) * uint64_t(bitmap->BitsPerPixel) + 7) / 8);
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) sum = uint8_t(sum + row[i]);
  ++log->Calls;
  return STATUS_SUCCESS;
}

inline int32_t Describe(FilterEntryFn info, const std::string& path, FileInfoRecord* record) {
  std::u16string name = U16(path);
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  std::memset(record, 0, sizeof *record);
  request.FileHandle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  request.InfoFileInfo = record;
  int32_t status = info(&request);
  FileClose(request.FileHandle);
  return status;
}

inline int Run(const char16_t* library, const uint8_t* data, size_t size) {
  Init();
  FilterEntryFn info = Entry(library, "fltInfo"), load = Entry(library, "fltLoad");
  if (info == nullptr || load == nullptr) return 0;
  std::string path = WriteInput(data, size);
  Kernel before = Snapshot();
  FileInfoRecord first, second;
  int32_t status = Describe(info, path, &first);
  ExpectSame(before, "sibling fltInfo");
  ExpectStatus(status, {STATUS_SUCCESS, STATUS_FAILURE, STATUS_NO_MEMORY, STATUS_FILE_READ}, "sibling fltInfo");
  if (Describe(info, path, &second) != status || std::memcmp(&first, &second, sizeof first) != 0)
    Fail("the sibling described the same file differently twice");
  if (status != STATUS_SUCCESS) return 0;
  if (first.Width <= 0 || first.Height <= 0 || first.ImageSize == 0) Fail("a described picture without a size");
  if (TooLargeToHold(first)) return 0;
  std::u16string name = U16(path);
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  RowLog log = {&first, 0};
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.RowCallback = OnRow;
  request.CallbackUserData = reinterpret_cast<uintptr_t>(&log);
  request.LoadFileInfo = &first;
  status = load(&request);
  ExpectStatus(status, {STATUS_SUCCESS, STATUS_NO_MEMORY, STATUS_FILE_READ, STATUS_FILE_FORMAT}, "sibling fltLoad");
  if (status == STATUS_SUCCESS && log.Calls != first.Height) Fail("%d rows of %d", log.Calls, first.Height);
  BitmapFree(&bitmap);
  ExpectSame(before, "sibling fltLoad");
  return 0;
}

}  // namespace previewfuzz

#endif

// A host for tests: builds requests, bitmaps and load options the way an
// imaging host does, records every callback call, opens files through the
// kernel, and checks after an entry-point call that nothing is left behind.
#ifndef TESTHOST_H
#define TESTHOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvdiag.h"
#include "qvhost.h"
#include "qvkernel.h"

extern "C" {
int32_t QV_CDECL fltInfo(FilterRequest* request);
int32_t QV_CDECL fltLoad(FilterRequest* request);
int32_t QV_CDECL fltSave(FilterRequest* request);
}

namespace testhost {

std::u16string U16(const std::string& text);
std::string Bytes(const std::vector<uint8_t>& bytes);

// A fresh directory for this test under the build's scratch area, removed at
// process exit. Files are named inside it.
std::string ScratchDir();
std::string WriteFile(const std::string& name, const std::string& bytes);  // returns the full path
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The directory of the built libraries (the kernel's default plug-in directory).
std::string LibraryDir();
// The source tree.
std::string SourceDir();
// tests/data/samples/: EPS files other tools wrote; "" when it is not there.
std::string SamplesDir();
std::string SampleFile(const std::string& name);
// Names in $TMPDIR (or /tmp) that begin with "eps".
std::vector<std::string> EpsTempFiles();

// What the kernel holds at one moment: live allocations, open handles,
// callback words, the "eps" temporary files.
struct KernelSnapshot {
  uint32_t Allocations;
  uint32_t Handles;
  void* Slots[10];
  std::vector<std::string> TempFiles;
};
KernelSnapshot Snapshot();
// Fails the current test (with the tags of what is left) when the kernel
// differs from the snapshot.
void ExpectSameKernel(const KernelSnapshot& before);

// RAII: takes a snapshot on construction and checks it on destruction; the
// fault plan is cleared on both ends.
class KernelGuard {
 public:
  KernelGuard();
  ~KernelGuard();
  const KernelSnapshot& Before() const { return before_; }

 private:
  KernelSnapshot before_;
};

// For a whole suite, a plug-in directory that holds no sibling: a plain
// file the raster scan cannot describe is then not offered to a PostScript
// sibling, and the scan's own answer is what fltInfo gives.
class NoSiblings : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

struct RowCall {
  int32_t Index;
  uint32_t Flags;
  int32_t Count;
  uintptr_t UserData;
  FileInfoRecord* Info;
  BitmapRecord* Bitmap;
  std::string Bytes;  // the row buffer, RowBytes long
};

// One entry of the save callbacks' log.
struct SaveCall {
  std::string Name;  // "PrepareBitmap", "GetRow", "ReleaseBitmap"
  int32_t RowIndex;  // GetRow only
  uint32_t Flags;    // PrepareBitmap: flags word on entry; GetRow: flags argument
};

typedef int32_t(QV_CDECL* EntryFn)(FilterRequest*);

// The filter's entry points a host calls; the statically linked ones unless a
// test loads the plug-in.
struct Entries {
  EntryFn Info = fltInfo;
  EntryFn Load = fltLoad;
  EntryFn Save = fltSave;
};

class Host {
 public:
  Host();
  ~Host();

  FilterRequest Request;
  FileInfoRecord Info;
  BitmapRecord Bitmap;
  LoadOptionsRecord Options;
  Entries Filter;

  // fltInfo on a file opened read-only through the kernel. The handle stays
  // open (Handle) until CloseFile or destruction. Options are passed when
  // withOptions is set.
  int32_t Describe(const std::string& path, bool withOptions = true);
  void CloseFile();
  int32_t Handle = FILE_INVALID_HANDLE;

  // fltLoad with the Info that Describe filled (or that a test set).
  int32_t Load(const std::string& path, uint32_t readBufferSize = 65536);
  std::vector<RowCall> Rows;
  int32_t RowResult = 1;   // what RowCallback answers
  int32_t RowFailAt = -1;  // row index from which RowCallback answers RowFailResult
  int32_t RowFailResult = 0;
  uint32_t RowBytes = 0;  // bytes of each row recorded; 0 means the row length the bitmap implies

  // fltSave of a Width x Height 8-bit grey source held in Pixels (row-major,
  // rows numbered as in the source bitmap).
  int32_t Save(const std::string& path, int32_t width, int32_t height, const std::string& pixels,
               int32_t viewPerspective = VIEW_TOP_LEFT);
  std::vector<SaveCall> SaveLog;
  int32_t SaveBits = 8;      // SaveBitsPerPixel of the request
  uint32_t SaveFlagsIn = 0;  // SaveFlags of the request
  int32_t PrepareResult = 1;
  int32_t GetRowFailAt = -1;  // row index whose GetRow answers GetRowFailResult
  int32_t GetRowFailResult = 0;
  int32_t WorkingWidth = -1;  // working bitmap's Width; -1: the source's
  int32_t WorkingHeight = -1;
  uint32_t FlagsFromPrepare = 0;  // ORed into the flags word by PrepareBitmap

  // Order of events, shared by the save callbacks and the kernel-call log a
  // test may append to (for release and close order checks).
  std::vector<std::string> Events;

 private:
  std::string pixels_;
  BitmapRecord working_;
  std::vector<uint8_t> row_;
  int32_t prepareCalls_ = 0;
  static int32_t QV_CDECL OnRow(FileInfoRecord*, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t);
  static int32_t QV_CDECL OnPrepare(BitmapRecord*, BitmapRecord**, int32_t, uint32_t*, uint8_t**, int32_t, uintptr_t,
                                    uintptr_t, uintptr_t*);
  static int32_t QV_CDECL OnGetRow(BitmapRecord*, BitmapRecord*, uint8_t*, int32_t, int32_t, uint32_t, uintptr_t,
                                   uintptr_t, uintptr_t);
  static int32_t QV_CDECL OnRelease(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, uintptr_t*);
};

}  // namespace testhost

#endif

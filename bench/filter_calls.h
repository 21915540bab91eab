// The filter's three calls as the benchmarks make them: a grey picture
// saved from memory, a file described, a file loaded into a bitmap row by
// row. Each is timed around the call alone.
#ifndef BENCH_FILTER_CALLS_H
#define BENCH_FILTER_CALLS_H

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "qvhost.h"
#include "qvkernel.h"

extern "C" int32_t QV_CDECL fltInfo(FilterRequest* request);
extern "C" int32_t QV_CDECL fltLoad(FilterRequest* request);
extern "C" int32_t QV_CDECL fltSave(FilterRequest* request);

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A grey picture in memory, handed to fltSave a row at a time.
struct GreySource {
  int32_t Width;
  const uint8_t* Pixels;
  std::vector<uint8_t> Row;
};

inline int32_t QV_CDECL Prepare(BitmapRecord* bitmap, BitmapRecord** working, int32_t, uint32_t*, uint8_t** row,
                                int32_t, uintptr_t extra1, uintptr_t, uintptr_t*) {
  *working = bitmap;
  *row = reinterpret_cast<GreySource*>(extra1)->Row.data();
  return 1;
}

inline int32_t QV_CDECL GetRow(BitmapRecord*, BitmapRecord*, uint8_t* row, int32_t index, int32_t, uint32_t,
                               uintptr_t extra1, uintptr_t, uintptr_t) {
  GreySource* source = reinterpret_cast<GreySource*>(extra1);
  std::memcpy(row, source->Pixels + size_t(index) * size_t(source->Width), size_t(source->Width));
  return 1;
}

inline int32_t QV_CDECL Release(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }

inline int32_t QV_CDECL CopyRow(FileInfoRecord*, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t index, int32_t,
                                uintptr_t) {
  std::memcpy(bitmap->Pixels + size_t(index) * size_t(bitmap->BytesPerLine), row, size_t(bitmap->Width));
  return 1;
}

// fltSave of width x height grey pixels (rows top first) to name.
inline int32_t SaveGrey(const std::u16string& name, int32_t width, int32_t height, const uint8_t* pixels,
                        double* seconds) {
  GreySource source = {width, pixels, std::vector<uint8_t>(size_t(width))};
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.StructSize = sizeof bitmap;
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.BitsPerPixel = 8;
  bitmap.ViewPerspective = VIEW_TOP_LEFT;
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &bitmap;
  request.SaveBitsPerPixel = 8;
  request.SaveExtra1 = reinterpret_cast<uintptr_t>(&source);
  request.PrepareBitmap = Prepare;
  request.GetRow = GetRow;
  request.ReleaseBitmap = Release;
  auto start = std::chrono::steady_clock::now();
  int32_t status = fltSave(&request);
  *seconds = Seconds(start);
  return status;
}

// fltInfo on the file opened read-only through the kernel.
inline int32_t DescribeFile(const std::u16string& name, FileInfoRecord* info, double* seconds) {
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  std::memset(info, 0, sizeof *info);
  request.FileHandle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  request.InfoFileInfo = info;
  auto start = std::chrono::steady_clock::now();
  int32_t status = fltInfo(&request);
  *seconds = Seconds(start);
  FileClose(request.FileHandle);
  return status;
}

// fltLoad into bitmap (set up by the first load), each row copied into it.
inline int32_t LoadFile(const std::u16string& name, FileInfoRecord* info, BitmapRecord* bitmap, uint32_t readBuffer,
                        double* seconds) {
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = bitmap;
  request.RowCallback = CopyRow;
  request.ReadBufferSize = readBuffer;
  request.LoadFileInfo = info;
  auto start = std::chrono::steady_clock::now();
  int32_t status = fltLoad(&request);
  *seconds = Seconds(start);
  return status;
}

}  // namespace bench

#endif

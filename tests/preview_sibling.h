// Helpers for the suites of the real preview siblings (qvtif, qvwmf): the
// sibling loaded from lib/siblings/real/ through the kernel's loader, the
// plain raster picture a binary sample carries as its PostScript section,
// and the rows of a load joined into one picture.
#ifndef PREVIEW_SIBLING_H
#define PREVIEW_SIBLING_H

#include <string>
#include <vector>

#include "fault_sweep.h"
#include "sibling_fixture.h"

namespace previewtest {

using namespace testhost;
using namespace siblingtest;

// The directory the real siblings are built into.
inline std::string RealDir() { return LibraryDir() + "/siblings/real"; }

// One real sibling, loaded by its documented name with the plug-in directory
// pointed at the real ones, and the default directory put back. Stays loaded
// for the process, as the filter's siblings do.
struct RealSibling {
  Qv_DllLoader Loader;
  Entries Calls;
  bool Loaded = false;
  RealSibling(const char16_t* name, int32_t slot) {
    if (!FileExists(RealDir() + "/" + SiblingFile(slot))) return;
    std::u16string dir = U16(RealDir());
    KernelSetPluginDirectory(dir.c_str());
    Loaded = Loader.LoadWithPath(nullptr, name, name, nullptr) != 0;
    KernelSetPluginDirectory(nullptr);
    if (!Loaded) return;
    Loader.AddFunction("fltInfo");
    Loader.AddFunction("fltLoad");
    Loader.AddFunction("fltSave");
    Calls.Info = reinterpret_cast<EntryFn>(Loader.GetFunction("fltInfo"));
    Calls.Load = reinterpret_cast<EntryFn>(Loader.GetFunction("fltLoad"));
    Calls.Save = reinterpret_cast<EntryFn>(Loader.GetFunction("fltSave"));
  }
};

// The rows of the last load, each cut to length bytes, joined top first.
inline std::string Picture(const std::vector<RowCall>& rows, size_t length) {
  std::string bytes;
  for (const RowCall& row : rows) bytes += row.Bytes.substr(0, length);
  return bytes;
}

// Flags, indices and counts of a load of height rows, top row first.
inline void ExpectRowOrder(const std::vector<RowCall>& rows, int32_t height) {
  ASSERT_EQ(rows.size(), size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    uint32_t flags = RowFlagsFor(y, height);
    EXPECT_EQ(rows[y].Index, y);
    EXPECT_EQ(rows[y].Flags, flags) << y;
    EXPECT_EQ(rows[y].Count, 1) << y;
  }
}

inline std::string Section(const std::string& file, BinaryEps::Field offset) {
  uint32_t at = GetLittleEndian32(file, offset), length = GetLittleEndian32(file, offset + 4);
  return file.substr(at, length);
}

// The picture of the sample's PostScript section, a plain raster in this
// filter's own layout, as the filter itself loads it (8-bit rows of width).
inline std::string PlainRaster(const std::string& sample, int32_t* width, int32_t* height) {
  std::string path = WriteFile("plain.eps", Section(sample, BinaryEps::PS_OFFSET));
  Host host;
  if (host.Describe(path) != STATUS_SUCCESS) return "";
  host.CloseFile();
  if (host.Load(path) != STATUS_SUCCESS) return "";
  *width = host.Info.Width;
  *height = host.Info.Height;
  return Picture(host.Rows, size_t(host.Info.Width));
}

inline std::string Compression(const FileInfoRecord& info) {
  std::string text;
  for (uint32_t i = 0; i < COMPRESSION_CHARS && info.Compression[i] != 0; ++i) text += char(info.Compression[i]);
  return text;
}

// Describes path with the sibling, then loads it into an 8-bit bitmap the
// host has set up already, once for every kernel call of the load failing
// in turn; every answer must be one of statuses.
inline void SweepLoad(const Entries& calls, const std::string& path, int32_t width, int32_t height,
                      const std::set<int32_t>& statuses) {
  FileInfoRecord info;
  {
    Host host;
    host.Filter = calls;
    ASSERT_EQ(host.Describe(path), STATUS_SUCCESS);
    info = host.Info;
  }
  faultsweep::FaultSweep sweep;
  sweep.Run(
      [&](faultsweep::FaultSweep& s) {
        Host host;
        host.Filter = calls;
        host.Info = info;
        ASSERT_EQ(BitmapInit(&host.Bitmap, host.Bitmap.StructSize, width, height, 8), STATUS_SUCCESS);
        host.Bitmap.BitmapFlags = BITMAP_ALLOCATED;
        s.Call([&] { return host.Load(path); });
      },
      STATUS_SUCCESS, statuses);
  EXPECT_GT(sweep.Points(0), 0u);
}

}  // namespace previewtest

#endif

// Helpers for the suites of the binary EPS subsystems: plug-in directories
// assembled from the test siblings' variants, the siblings' own record of
// what they read, and binary EPS files built in memory.
#ifndef SIBLING_FIXTURE_H
#define SIBLING_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>

#include <filesystem>
#endif

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "builders.h"
#include "siblings.h"
#include "doubles/test_sibling.h"
#include "testhost.h"

namespace siblingtest {

using namespace testhost;

// Drops every loaded sibling, as if the filter had just been loaded. The
// filter itself never unloads one; tests need each case to start afresh.
inline void ResetSiblingLoaders() {
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) {
    SiblingLoaders[slot].~Qv_DllLoader();
    new (&SiblingLoaders[slot]) Qv_DllLoader();
  }
}

inline const char* SiblingFile(int32_t slot) {
#ifdef _WIN32
  static const char* const files[SIBLING_COUNT] = {"qvpdf.dll", "qvtif.dll", "qvwmf.dll"};
#else
  static const char* const files[SIBLING_COUNT] = {"qvpdf.so", "qvtif.so", "qvwmf.so"};
#endif
  return files[slot];
}

#ifdef _WIN32
// Windows has no symbolic links for a plain user and keeps a loaded library's
// file from being removed, but lets it be renamed: the old file steps aside
// and a copy of the variant takes its name.
inline bool PlaceVariant(const std::string& from, const std::string& to) {
  static int aside = 0;
  std::error_code e;
  if (std::filesystem::exists(to, e)) std::filesystem::rename(to, to + ".old" + std::to_string(++aside), e);
  return from.empty() || std::filesystem::copy_file(from, to, e);
}

// GetTempPathW reads TMP, then TEMP; the test host lists TMPDIR.
inline void SetTempVariable(const char* value) {
  for (const char* name : {"TMPDIR=", "TMP=", "TEMP="}) ::_putenv((std::string(name) + (value ? value : "")).c_str());
}
#endif

inline std::string VariantPath(const std::string& variant, int32_t slot) {
  return LibraryDir() + "/siblings/" + variant + "/" + SiblingFile(slot);
}

// A plug-in directory of its own for one test, holding for each slot the
// named variant ("present", "no-fltload", "info-2", "info-0", "load-0",
// "load-neg") or nothing ("absent"). Loaders are reset on both ends and the
// kernel's default directory is restored at the end.
class Plugins {
 public:
  Plugins(const std::string& pdf, const std::string& tif, const std::string& wmf) {
    static int serial = 0;
    dir_ = ScratchDir() + "/plugins" + std::to_string(++serial);
#ifdef _WIN32
    ::_mkdir(dir_.c_str());
#else
    ::mkdir(dir_.c_str(), 0755);
#endif
    const std::string variants[SIBLING_COUNT] = {pdf, tif, wmf};
    for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) Put(slot, variants[slot]);
    ResetSiblingLoaders();
    std::u16string name = U16(dir_);
    KernelSetPluginDirectory(name.c_str());
  }
  ~Plugins() {
    ResetSiblingLoaders();
    KernelSetPluginDirectory(nullptr);
  }
  // Replaces what the directory holds for the slot; a loaded sibling stays loaded.
  void Put(int32_t slot, const std::string& variant) {
    std::string link = dir_ + "/" + SiblingFile(slot);
#ifdef _WIN32
    if (!PlaceVariant(variant == "absent" ? "" : VariantPath(variant, slot), link))
      ADD_FAILURE() << "cannot copy to " << link;
#else
    ::unlink(link.c_str());
    if (variant != "absent" && ::symlink(VariantPath(variant, slot).c_str(), link.c_str()) != 0)
      ADD_FAILURE() << "cannot link " << link;
#endif
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// Sets TMPDIR (null: unsets it) for one test and puts the process's own back afterwards.
class TmpDir {
 public:
  explicit TmpDir(const char* value) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
#ifdef _WIN32
    SetTempVariable(value);
  }
  ~TmpDir() { SetTempVariable(had_ ? old_.c_str() : nullptr); }
#else
    if (value)
      ::setenv("TMPDIR", value, 1);
    else
      ::unsetenv("TMPDIR");
  }
  ~TmpDir() {
    if (had_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
#endif

 private:
  bool had_;
  std::string old_;
};

// The loaded sibling's record of its calls, or null when the slot is not loaded.
inline TestSiblingState* SiblingState(int32_t slot) {
  Qv_DllLoader& loader = SiblingLoaders[slot];
  if (!loader.IsLoaded()) return nullptr;
  loader.AddFunction(TEST_SIBLING_STATE_ENTRY);
  TestSiblingStateFn state = reinterpret_cast<TestSiblingStateFn>(loader.GetFunction(TEST_SIBLING_STATE_ENTRY));
  return state ? state() : nullptr;
}

inline uint32_t Checksum(const std::string& bytes) {
  return TestSiblingChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

using builders::GetLittleEndian32;
using builders::PutLittleEndian32;

// Distinct, position-dependent bytes, so a section read from the wrong place shows.
inline std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

using builders::BinaryEps;
using builders::SetField;

inline std::string PostScriptText(size_t size) {
  std::string text = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 10 10\r\n";
  while (text.size() < size) text += "% filler line of the PostScript section\r\n";
  text.resize(size);
  return text;
}

// The bytes a test sibling's rows carry, cut back to the length it described.
inline std::string RowBytes(const std::vector<RowCall>& rows, size_t length) {
  std::string bytes;
  for (const RowCall& row : rows) bytes += row.Bytes;
  if (bytes.size() > length) bytes.resize(length);
  return bytes;
}

}  // namespace siblingtest

#endif

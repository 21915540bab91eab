// The host the fuzz targets share: it writes each input to a file, calls the
// filter's entry points the way an imaging host does, and aborts on any
// outcome the filter must never produce (an undocumented status, a row out of
// order, an allocation, handle, callback or "eps" temporary file left behind).
// No test framework: the same code runs under libFuzzer and in the replay
// program that the test suites run over the corpora.
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

namespace fuzzhost {

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* format, ...);

// Once per process: a private directory for the inputs and for the filter's
// temporary files (TMPDIR points into it).
void Init();
// Writes bytes to the process's input file (a name that does not begin with
// "eps") and returns its path.
std::string WriteInput(const uint8_t* data, size_t size);
std::string OutputPath();
std::u16string U16(const std::string& text);

// What the kernel holds; Expect aborts when it differs from the snapshot.
struct Kernel {
  uint32_t Allocations;
  uint32_t Handles;
  void* Slots[10];
  uint32_t TempFiles;
};
Kernel Snapshot();
void ExpectSame(const Kernel& before, const char* where);
void ExpectStatus(int32_t status, std::initializer_list<int32_t> allowed, const char* where);

// The statuses each entry point may answer. fltLoad adds, for the binary
// formats, whatever the sibling answers (its status set is the same table).
extern const std::initializer_list<int32_t> kInfoStatuses;
extern const std::initializer_list<int32_t> kRasterLoadStatuses;
extern const std::initializer_list<int32_t> kSectionLoadStatuses;
extern const std::initializer_list<int32_t> kSaveStatuses;

// fltInfo on a handle the host opened read-only; the handle is closed again.
// options may be null (a request without a LoadOptionsRecord).
int32_t Describe(const std::string& path, FileInfoRecord* info, LoadOptionsRecord* options);

// A load's rows as RowCallback saw them.
struct Rows {
  int32_t Calls = 0;
  bool CheckFlags = false;  // the filter's own rows carry 0x3 plus first/last
  int32_t Height = 0;       // rows the record announced
  uint32_t KeepBytes = 0;   // bytes of each row kept in Data (0: none)
  std::string Data;
};
// fltLoad with the record Describe filled, into a fresh bitmap that is freed
// again. Aborts on a row out of order or with the wrong flags.
int32_t Load(const std::string& path, FileInfoRecord* info, uint32_t readBufferSize, Rows* rows);

// True when a host would decline to hold the described picture: the load is
// then not attempted (the resource-bound tests cover such files).
bool TooLargeToHold(const FileInfoRecord& info);

// fltSave of an 8-bit grey width x height source whose row r is
// pixels[r * width ...]; the working bitmap has the same size.
int32_t Save(const std::string& path, int32_t width, int32_t height, const std::string& pixels,
             int32_t viewPerspective);

}  // namespace fuzzhost

#endif

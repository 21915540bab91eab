// The context behind the C API, and what the library's entry points share:
// success and failure with their words, warnings, the pixel guard, files
// written aside, the filter's own writer.
#ifndef QVEPS_LIB_CONTEXT_H
#define QVEPS_LIB_CONTEXT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "facts.h"
#include "files.h"
#include "filter.h"
#include "pixels.h"
#include "qveps.h"

namespace qveps {
// A 16384 x 16384 picture: far past any camera's photograph, small enough
// that its bitmap fits the kernel's limit at every depth.
const uint64_t kDefaultMaxPixels = uint64_t(1) << 28;
}  // namespace qveps

struct qveps_ctx {
  // Options.
  uint32_t ReadBufferSize = 65536;
  bool SkipPostScript = false;
  uint32_t Density = 0;
  uint64_t MaxPixels = qveps::kDefaultMaxPixels;
  uint32_t TimeLimit = 0;
  bool RequireIsolation = false;
  bool WriteInPlace = false;
  qveps_progress_fn Progress = nullptr;
  void* ProgressUser = nullptr;
  // The file.
  bool Open = false;
  std::string Path;  // what is opened: the caller's file, a copy, or a link with a UTF-8 name
  std::u16string Wide;
  bool Described = false;
  FileInfoRecord Info;
  qveps::EpsFileLook Look;
  std::string Compression;
  bool Loaded = false;
  qveps::HostImage Image;
  int RowFormat = 0;  // set by a progressive decode
  int32_t NextRow = 0;
  std::vector<uint8_t> Scratch;  // a row of triplets
  qveps::PrivateFiles Temporary;
  // What the calls since the open did that was not quite what was asked.
  struct Warning {
    const char* Kind;
    std::string Words;
  };
  std::vector<Warning> Warnings;
  // The last failure.
  std::string Error;
  const char* ErrorKind = "";
  int32_t FilterStatus = STATUS_SUCCESS;
  std::string Mode, Version;
};

namespace qveps {

int Succeed(qveps_ctx* ctx);
// The failure's status, with its words and kind for the context.
int Fail(qveps_ctx* ctx, int status, const std::string& words, int32_t filterStatus = STATUS_SUCCESS);
// A warning, once for the same words.
void Warn(qveps_ctx* ctx, const char* kind, const std::string& words);
// The guard against pictures larger than the limit, before anything is
// allocated for them.
int FailIfTooLarge(qveps_ctx* ctx, uint64_t width, uint64_t height);
// A file made under its own name and put in place whole, unless the caller
// has set the file aside itself: `write` makes it at the name it is given.
int WriteAside(qveps_ctx* ctx, const char* path, const std::function<int(const std::string&)>& write);
// The progress callback the filter's calls are given (user is the context).
void ReportProgress(void* user, uint32_t done, uint32_t total);
// The filter's own 8-bit grey writer, to the file of that name.
int SaveGrey(qveps_ctx* ctx, const std::string& path, const SaveSource& source);

}  // namespace qveps

#endif

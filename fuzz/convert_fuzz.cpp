// The library's conversion on arbitrary bytes, as every surface runs it:
// the bytes opened from memory and converted to each kind in memory, under
// a small pixel limit and with PostScript skipped (the interpreter's own
// reading has the page target). A failure must say why and of what kind; a
// success must hand over bytes of the kind asked; nothing may be left in the
// private directory.
#include <dirent.h>

#include <cstdlib>
#include <string>

#include "fuzz_host.h"
#include "qveps.h"

using namespace fuzzhost;

namespace {

// The kinds written from memory that need no interpreter.
const char* const kKinds[] = {"pam", "png", "eps", "tif"};

size_t EntriesOf(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

void Convert(qveps_ctx* ctx, const uint8_t* data, size_t size, const char* kind, const char* extra) {
  qveps_request* request = qveps_request_new();
  if (request == nullptr) return;
  qveps_request_set(request, "to", kind);
  qveps_request_set(request, "max-pixels", "65536");
  qveps_request_set(request, "skip-postscript", "");
  if (extra != nullptr) qveps_request_set(request, extra, extra[0] == 'e' ? "3" : "none");
  void* out = nullptr;
  size_t written = 0;
  int status = qveps_open_buffer(ctx, data, size);
  if (status == QVEPS_OK) status = qveps_convert_to_memory(ctx, request, &out, &written);
  if (status == QVEPS_OK && (out == nullptr || written == 0)) Fail("%s: converted to no bytes", kind);
  if (status != QVEPS_OK && (qveps_last_error(ctx)[0] == 0 || qveps_error_kind(ctx)[0] == 0))
    Fail("%s: status %d with no reason or kind", kind, status);
  qveps_free(out);
  qveps_request_free(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  const char* plugins = std::getenv("QV_FUZZ_PLUGIN_DIR");
  qveps_ctx* ctx = qveps_ctx_new();
  if (ctx == nullptr) return 0;
  if (plugins != nullptr) qveps_set_plugin_dir(ctx, plugins);
  for (const char* kind : kKinds) Convert(ctx, data, size, kind, nullptr);
  Convert(ctx, data, size, "eps", "eps-level");
  Convert(ctx, data, size, "png", "background");
  qveps_ctx_free(ctx);
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && EntriesOf(tmp) > 0) Fail("the conversions left files behind in %s", tmp);
  return 0;
}

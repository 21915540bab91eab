// Requests on arbitrary text: each line "name=value" (or a name alone) set
// as the command line and Python set options. A refusal must say why and
// leave the request as it was; a value taken must read back as given; the
// request must then set a context's options without fault.
#include <cstring>
#include <string>

#include "fuzz_host.h"
#include "qveps.h"

using namespace fuzzhost;

namespace {

// What the request holds of every option, as text.
std::string Values(const qveps_request* request) {
  std::string all;
  for (size_t i = 0; i < qveps_option_count(); ++i) {
    qveps_option_info row;
    row.size = sizeof row;
    if (qveps_option_at(i, &row) != QVEPS_OK) Fail("option %zu of %zu is missing", i, qveps_option_count());
    const char* value = qveps_request_value(request, row.name);
    all += std::string(row.name) + "=" + (value != nullptr ? value : "(none)") + "\n";
  }
  return all;
}

void SetLine(qveps_request* request, const std::string& line) {
  size_t equals = line.find('=');
  std::string name = line.substr(0, equals);
  std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
  std::string before = Values(request);
  int status = qveps_request_set(request, name.c_str(), equals == std::string::npos ? nullptr : value.c_str());
  if (status != QVEPS_OK) {
    if (status != QVEPS_EINVAL || qveps_request_error(request)[0] == 0)
      Fail("%s: refused with no reason", name.c_str());
    if (Values(request) != before) Fail("%s: a refused value changed the request", name.c_str());
    return;
  }
  const char* kept = qveps_request_value(request, name.c_str());
  if (kept == nullptr || value != kept) Fail("%s: set to \"%s\", reads back otherwise", name.c_str(), value.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qveps_request* request = qveps_request_new();
  if (request == nullptr) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  // A NUL ends a C string: what follows it in a line is no part of it.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    SetLine(request, line.substr(0, std::strlen(line.c_str())));
    at = end + 1;
  }
  qveps_ctx* ctx = qveps_ctx_new();
  if (ctx != nullptr && qveps_apply_request(ctx, request) != QVEPS_OK) Fail("a request taken whole was refused");
  qveps_ctx_free(ctx);
  qveps_request_free(request);
  return 0;
}

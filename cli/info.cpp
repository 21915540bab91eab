// `qveps info`: one line a file, in the order the files were given; with
// -j N the files are described N at a time, each in a process of its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "children.h"
#include "qvhost.h"
#include "report.h"
#include "session.h"
#include "stop_signals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The line for one file, and its errors and warnings on standard error; its
// exit status.
int DescribeOne(const Options& options, qveps_ctx* ctx, const Input& input) {
  Described described;
  std::memset(&described.Info, 0, sizeof described.Info);
  std::memset(&described.Document, 0, sizeof described.Document);
  described.Document.size = sizeof described.Document;
  // The request after the open: what it says that means nothing to a
  // description is then said of this file.
  int status = qveps_open_file(ctx, input.Path.c_str());
  if (status == QVEPS_OK) status = qveps_apply_request(ctx, options.Request);
  if (status == QVEPS_OK) status = qveps_describe(ctx, &described.Info);
  if (status == QVEPS_OK) status = qveps_describe_document(ctx, &described.Document);
  const char* facts = status == QVEPS_OK ? qveps_describe_json(ctx) : nullptr;
  if (facts != nullptr) described.Facts = facts;
  std::string error, kind;
  int code = status == QVEPS_OK ? EXIT_DONE : ExitFor(status);
  int32_t filterStatus = STATUS_SUCCESS;
  if (status != QVEPS_OK) {
    error = Why(options, ctx);
    kind = qveps_error_kind(ctx);
    filterStatus = FilterStatusOf(ctx, status);
  } else {
    described.Warnings = WarningsOf(ctx, input.Shown, input.Shown);
    SayWarnings(options, described.Warnings);
  }
  if (code == EXIT_DONE) {
    described.Name = options.Json ? input.Name : input.Shown;
    std::string line = options.Json ? InfoJson(described) : InfoText(described, options.Verbose);
    std::printf("%s\n", line.c_str());
    return EXIT_DONE;
  }
  Fail(code, input.Shown, error);
  // Scripts get one line per file, also for the files that failed.
  if (options.Json) std::printf("%s\n", ErrorJson(input.Name, error, filterStatus, kind).c_str());
  return code;
}

// One file in a context of its own, as a child describes it.
int DescribeAlone(const Options& options, const Input& input) {
  Library library(options);
  if (library.Ctx == nullptr) return Fail(EXIT_FAILED, input.Shown, "out of memory");
  int code = DescribeOne(options, library.Ctx, input);
  std::fflush(nullptr);
  return code;
}

#ifndef _WIN32
// A child's standard output and error go to files of the parent's private
// directory (a child has one of its own), which the parent prints in the
// order of the files.
std::string ResultFile(const std::string& dir, size_t index, const char* stream) {
  return dir + "/info-" + std::to_string(index) + "." + stream;
}

bool Redirect(const std::string& path, int fd) {
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  bool moved = ::dup2(file, fd) == fd;
  ::close(file);
  return moved;
}

void CopyOut(const std::string& path, std::FILE* to) {
  if (std::FILE* from = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;) std::fwrite(buffer, 1, n, to);
    std::fclose(from);
  }
  std::remove(path.c_str());
}

int DescribeInParallel(const Options& options, const std::vector<Input>& inputs) {
  const std::string dir = PrivateTempDirectory();
  if (dir.empty()) return Fail(EXIT_FAILED, "qveps", "no private temporary directory for the descriptions");
  ReadyForBatch(options);
  std::vector<int> statuses = RunEach(inputs.size(), options.Jobs, [&](size_t i) {
    std::fflush(nullptr);
    if (!Redirect(ResultFile(dir, i, "out"), 1) || !Redirect(ResultFile(dir, i, "err"), 2)) return int(EXIT_FAILED);
    return DescribeAlone(options, inputs[i]);
  });
  int result = EXIT_DONE;
  for (size_t i = 0; i < inputs.size(); ++i) {
    CopyOut(ResultFile(dir, i, "err"), stderr);
    CopyOut(ResultFile(dir, i, "out"), stdout);
    int status = statuses[i] >= 0 ? statuses[i]
                                  : Fail(EXIT_FAILED, inputs[i].Shown,
                                         "describing it was ended by signal " + std::to_string(-statuses[i]));
    if (result == EXIT_DONE) result = status;
  }
  return result;
}
#endif

}  // namespace

int RunInfo(const Options& options) {
  if (options.Files.empty()) return UsageError("info needs at least one FILE");
  if (!options.OutputDirectory.empty() || !options.Given("to").empty())
    return UsageError("-o and -t are options of convert");
  Library library(options);
  qveps_ctx* ctx = library.Ctx;
  if (ctx == nullptr) return Fail(EXIT_FAILED, "qveps", "out of memory");
  if (qveps_load_filter(ctx) != QVEPS_OK) {
    std::fprintf(stderr, "qveps: %s\n", qveps_last_error(ctx));
    return EXIT_FAILED;
  }
  PrivateTempDirectory();
  // Every input is ready before any is described: standard input is copied
  // here, once, for whichever process describes it.
  int result = EXIT_DONE;
  std::vector<Input> inputs;
  for (const std::string& file : options.Files) {
    Input input;
    std::string error;
    int code = PrepareInput(options, file, &input, &error);
    if (code == EXIT_USAGE) return UsageError(error);
    if (code != EXIT_DONE) {
      Fail(code, input.Shown, error);
      if (options.Json) std::printf("%s\n", ErrorJson(file, error, STATUS_FILE_OPEN, "unreadable").c_str());
      if (result == EXIT_DONE) result = code;
      continue;
    }
    inputs.push_back(input);
  }
#ifndef _WIN32
  if (options.Jobs > 1 && inputs.size() > 1) {
    int described = DescribeInParallel(options, inputs);
    return FinishStandardOutput(result == EXIT_DONE ? described : result);
  }
#endif
  for (const Input& input : inputs) {
    int code = DescribeOne(options, ctx, input);
    if (result == EXIT_DONE) result = code;
    if (std::fflush(stdout) != 0) break;
  }
  return FinishStandardOutput(result);
}

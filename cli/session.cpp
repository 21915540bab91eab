// What the commands share: messages, the library's context, inputs,
// standard output, warnings.
#include "session.h"

#include <cstdio>
#include <cstring>

#include "paths.h"
#include "picture_formats.h"
#include "qvhost.h"
#include "standard_streams.h"

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qveps: %s; see qveps --help\n", message.c_str());
  return EXIT_USAGE;
}

namespace {
Failure g_lastFailure;

const char* KindOfExit(int code) {
  switch (code) {
    case EXIT_INPUT: return "unreadable";
    case EXIT_OUTPUT: return "not_written";
    case EXIT_TOO_LARGE: return "too_large";
    case EXIT_USAGE: return "usage";
    default: return "failed";
  }
}
}  // namespace

int Fail(int code, const std::string& shown, const std::string& message) {
  std::fprintf(stderr, "qveps: %s: %s\n", shown.c_str(), message.c_str());
  g_lastFailure = {message, KindOfExit(code)};
  return code;
}

int FailOfLibrary(int code, const std::string& shown, const std::string& message, qveps_ctx* ctx) {
  Fail(code, shown, message);
  const char* kind = qveps_error_kind(ctx);
  if (kind[0] != 0) g_lastFailure.Kind = kind;
  return code;
}

const Failure& LastFailure() { return g_lastFailure; }

void ForgetFailure() { g_lastFailure = Failure(); }

std::string ShownInput(const std::string& name) { return name == "-" ? "standard input" : name; }
std::string ShownOutput(const std::string& name) { return name == "-" ? "standard output" : name; }

Library::Library(const Options& options) : Ctx(qveps_ctx_new()) {
  if (Ctx == nullptr) return;
  qveps_set_option(Ctx, QVEPS_READ_BUFFER_SIZE, options.ReadBufferSize);
  qveps_set_option(Ctx, QVEPS_SKIP_POSTSCRIPT, options.SkipPostScript);
  qveps_set_density(Ctx, options.DensityX, options.DensityY);
  qveps_set_option(Ctx, QVEPS_WIDTH, options.Width);
  qveps_set_option(Ctx, QVEPS_HEIGHT, options.Height);
  qveps_set_option(Ctx, QVEPS_FIT, options.Fit);
  qveps_set_option(Ctx, QVEPS_ANTIALIAS, options.AntiAlias);
  qveps_set_option(Ctx, QVEPS_PAGE, options.Page);
  qveps_set_option(Ctx, QVEPS_TRANSPARENT, options.Transparent);
  // A page the file says is drawn in inks is drawn in them, unless another
  // model is asked.
  qveps_set_option(Ctx, QVEPS_CMYK, options.ColourSpace == MODEL_CMYK + 1 ? 1 : options.ColourSpace == 0 ? 2 : 0);
  qveps_set_option(Ctx, QVEPS_MAX_PIXELS, options.MaxPixels);
  qveps_set_option(Ctx, QVEPS_TIME_LIMIT, options.TimeLimit);
  qveps_set_option(Ctx, QVEPS_REQUIRE_ISOLATION, options.RequireIsolation);
  // Outputs are set aside here (output_files.h), also for standard output.
  qveps_set_option(Ctx, QVEPS_WRITE_IN_PLACE, 1);
  if (!options.Plugins.empty()) qveps_set_plugin_dir(Ctx, options.Plugins.c_str());
}

Library::~Library() { qveps_ctx_free(Ctx); }

void ReadyForBatch(const Options& options) {
  Library library(options);
  if (library.Ctx == nullptr || qveps_load_filter(library.Ctx) != QVEPS_OK || options.SkipPostScript) return;
  qveps_postscript_mode(library.Ctx);
}

int ExitFor(int status) {
  switch (status) {
    case QVEPS_EREAD: return EXIT_INPUT;
    case QVEPS_EWRITE: return EXIT_OUTPUT;
    case QVEPS_ETOOLARGE: return EXIT_TOO_LARGE;
    default: return EXIT_FAILED;
  }
}

namespace {
void ReplaceAll(std::string* words, const char* from, const std::string& to) {
  for (size_t at = words->find(from); at != std::string::npos; at = words->find(from, at + to.size()))
    words->replace(at, std::strlen(from), to);
}

// "more than the limit of 1000 allows": the option, and what else helps (a
// picture read has no density to lower).
void NameThePixelLimit(std::string* words) {
  for (bool drawn : {true, false}) {
    size_t limit = words->find(drawn ? " pixels, more than the limit of " : " pixels, more than the pixel limit of ");
    if (limit == std::string::npos) continue;
    size_t end = words->find(" allows", limit);
    if (end == std::string::npos) return;
    words->replace(limit, end + 7 - limit,
                   drawn ? " pixels, more than --max-pixels allows (raise --max-pixels, or render at a lower --density)"
                         : " pixels, more than --max-pixels allows");
    return;
  }
}
}  // namespace

std::string InOptionTerms(std::string words) {
  static const struct {
    const char* Library;
    const char* Option;
  } kTerms[] = {
      {"skipping PostScript forbids one", "--skip-postscript forbids one"},
      {"its PostScript section is skipped, as asked", "its PostScript section is skipped (--skip-postscript)"},
      {"or point the plug-in directory at them", "or point --plugins at them"},
      {"the density asked for", "--density"},
      {"the anti-aliasing asked for", "--antialias"},
      {"the transparency asked for", "--background none"},
      {" s time limit", " s time limit (raise it with --time-limit)"},
  };
  for (const auto& term : kTerms) ReplaceAll(&words, term.Library, term.Option);
  NameThePixelLimit(&words);
  return words;
}

std::string Why(const Options& options, qveps_ctx* ctx) {
  std::string words = InOptionTerms(qveps_last_error(ctx));
  int32_t status = qveps_filter_status(ctx);
  if (options.Verbose && status != STATUS_SUCCESS) words += " (status " + std::to_string(status) + ")";
  return words;
}

int32_t FilterStatusOf(qveps_ctx* ctx, int status) {
  int32_t filter = qveps_filter_status(ctx);
  if (filter != STATUS_SUCCESS) return filter;
  return status == QVEPS_EREAD ? STATUS_FILE_OPEN : STATUS_FAILURE;
}

namespace {
// Standard input is read once: a second "-" would find it empty.
bool g_stdinTaken = false;

bool IsReadableStart(const uint8_t* head, size_t size) { return KindOfStart(head, size) != PICTURE_UNKNOWN; }

// The most of standard input that is copied: a program the PostScript
// sibling runs (256 MiB), or a raster at the pixel limit in hexadecimal
// text (eight digits a pixel for CMYK), within the 2 GiB the filter seeks in.
uint64_t StandardInputLimit(const Options& options) {
  const uint64_t program = uint64_t(256) << 20, seekable = (uint64_t(1) << 31) - 1;
  uint64_t raster = options.MaxPixels > (seekable >> 3) ? seekable : 8 * options.MaxPixels + (uint64_t(1) << 20);
  uint64_t limit = raster > program ? raster : program;
  return limit < seekable ? limit : seekable;
}
}  // namespace

int PrepareInput(const Options& options, const std::string& name, Input* input, std::string* error) {
  input->Name = name;
  input->Shown = ShownInput(name);
  input->Path = name;
  if (name != "-") return EXIT_DONE;
  if (g_stdinTaken) {
    *error = "standard input can be read only once";
    return EXIT_USAGE;
  }
  g_stdinTaken = true;
  InputBounds bounds = {StandardInputLimit(options), IsReadableStart};
  return SpoolStandardInput(bounds, &input->Path, error) ? EXIT_DONE : EXIT_INPUT;
}

int FinishStandardOutput(int result) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return result;
  std::fprintf(stderr, "qveps: standard output: cannot write: %s\n", SystemError().c_str());
  return result == EXIT_DONE ? EXIT_OUTPUT : result;
}

void FileWarnings::Add(const std::string& kind, const std::string& shown, const std::string& words) {
  for (const FileWarning& w : Items)
    if (w.Words == words) return;
  Items.push_back({kind, shown, words});
}

void FileWarnings::Take(qveps_ctx* ctx, const std::string& shown) {
  for (size_t i = 0; i < qveps_warning_count(ctx); ++i)
    Add(qveps_warning_kind(ctx, i), shown, InOptionTerms(qveps_warning(ctx, i)));
}

int SayWarnings(const Options& options, const FileWarnings& warnings, std::string* error) {
  if (options.Strict && !warnings.Items.empty()) {
    *error = "--strict refuses what is not as asked: " + warnings.Items.front().Words;
    return EXIT_FAILED;
  }
  if (!options.Quiet)
    for (const FileWarning& w : warnings.Items)
      std::fprintf(stderr, "qveps: warning: %s: %s\n", w.Shown.c_str(), w.Words.c_str());
  return EXIT_DONE;
}

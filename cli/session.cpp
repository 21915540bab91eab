// What the commands share: messages, the library's context, inputs,
// standard output, warnings.
#include "session.h"

#include <algorithm>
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
  qveps_apply_request(Ctx, options.Request);
  qveps_set_option(Ctx, QVEPS_WRITE_IN_PLACE, 1);
}

Library::~Library() { qveps_ctx_free(Ctx); }

void ReadyForBatch(const Options& options) {
  Library library(options);
  if (library.Ctx == nullptr || qveps_load_filter(library.Ctx) != QVEPS_OK) return;
  uint64_t skip = 0;
  if (qveps_get_option(library.Ctx, QVEPS_SKIP_POSTSCRIPT, &skip) == QVEPS_OK && skip == 0)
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

// The library's words for an option, "the density asked for" (or "the
// colour space cmyk asked for"), as this program spells it: "--density"
// ("--colorspace cmyk").
void NameTheOptions(std::string* words) {
  static const char kAskedFor[] = " asked for";
  // The longer phrases first: "the preview depth asked for" before "the
  // preview asked for", which would take "depth" for its value.
  std::vector<qveps_option_info> rows;
  for (size_t i = 0; i < qveps_option_count(); ++i) {
    qveps_option_info row;
    row.size = sizeof row;
    qveps_option_at(i, &row);
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const qveps_option_info& a, const qveps_option_info& b) {
    return std::strlen(a.phrase) > std::strlen(b.phrase);
  });
  for (const qveps_option_info& row : rows) {
    std::string phrase = row.phrase, name = std::string("--") + row.name;
    if (phrase.empty()) continue;
    size_t asked = phrase.size() - (sizeof kAskedFor - 1);
    if (phrase.size() < sizeof kAskedFor || phrase.compare(asked, std::string::npos, kAskedFor) != 0) {
      ReplaceAll(words, phrase.c_str(), name);
      continue;
    }
    std::string subject = phrase.substr(0, asked) + " ";
    for (size_t at = words->find(subject); at != std::string::npos; at = words->find(subject, at + 1)) {
      size_t after = at + subject.size();
      size_t end = words->find(kAskedFor, after);
      // The option alone, or with one word of its value between.
      if (end == std::string::npos || words->find(' ', after) < end) {
        if (words->compare(after, sizeof kAskedFor - 2, kAskedFor + 1) == 0)
          words->replace(at, subject.size() + sizeof kAskedFor - 2, name);
        continue;
      }
      words->replace(at, end + sizeof kAskedFor - 1 - at, name + " " + words->substr(after, end - after));
    }
  }
}
}  // namespace

std::string InOptionTerms(std::string words) {
  // What the library says of its settings that no option's phrase says.
  static const struct {
    const char* Library;
    const char* Option;
  } kTerms[] = {
      {"its PostScript section is skipped, as asked", "its PostScript section is skipped (--skip-postscript)"},
      {"or point the plug-in directory at them", "or point --plugins at them"},
      {"the transparency asked for", "--background none"},
      {" s time limit", " s time limit (raise it with --time-limit)"},
  };
  for (const auto& term : kTerms) ReplaceAll(&words, term.Library, term.Option);
  NameTheOptions(&words);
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
  // What strict refuses, the filter did.
  if (qveps_error_kind_code(ctx) == QVEPS_ERROR_WARNING) return STATUS_SUCCESS;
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
  uint64_t most = 0;
  Library library(options);
  if (library.Ctx == nullptr || qveps_get_option(library.Ctx, QVEPS_MAX_PIXELS, &most) != QVEPS_OK) most = seekable;
  uint64_t raster = most > (seekable >> 3) ? seekable : 8 * most + (uint64_t(1) << 20);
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

std::vector<FileWarning> WarningsOf(qveps_ctx* ctx, const std::string& shownIn, const std::string& shownOut) {
  std::vector<FileWarning> warnings;
  for (size_t i = 0; i < qveps_warning_count(ctx); ++i) {
    bool output = qveps_warning_subject(ctx, i) == QVEPS_SAID_OF_OUTPUT;
    warnings.push_back({qveps_warning_kind(ctx, i), output ? shownOut : shownIn, InOptionTerms(qveps_warning(ctx, i))});
  }
  return warnings;
}

void SayWarnings(const Options& options, const std::vector<FileWarning>& warnings) {
  if (options.Quiet) return;
  for (const FileWarning& w : warnings)
    std::fprintf(stderr, "qveps: warning: %s: %s\n", w.Shown.c_str(), w.Words.c_str());
}

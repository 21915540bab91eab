// `qveps convert`: a file to another kind, or many into a directory, each in
// a process of its own. Outputs are written aside and put in place whole
// (output_files.h); what is not quite as asked comes with a warning.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "children.h"
#include "json.h"
#include "output_files.h"
#include "paths.h"
#include "picture_formats.h"
#include "progress.h"
#include "report.h"
#include "session.h"
#include "stop_signals.h"

namespace {

struct Conversion {
  Conversion(const Options& settings, bool showProgress)
      : Settings(settings), ShowProgress(showProgress), Lib(settings) {}
  const Options& Settings;
  bool ShowProgress;
  Library Lib;
  std::vector<FileWarning> Warnings;
};

// The file converted by the library into out, which this program puts in
// place.
int ConvertThrough(Conversion& c, const Input& in, PictureKind from, const std::string& shownOut, const OutputFile& out,
                   PictureKind kind) {
  qveps_ctx* ctx = c.Lib.Ctx;
  // Whatever the library, the filter and its siblings keep goes where a
  // stopped run's handler finds it; a picture needs none.
  if (!HostReads(from)) PrivateTempDirectory();
  int status = qveps_open_file(ctx, in.Path.c_str());
  // Standard input has no name, nor standard output; a named output is
  // written under a name of this program's own.
  if (status == QVEPS_OK)
    status = qveps_set_names(ctx, in.Name == "-" ? "" : nullptr, out.Destination == "-" ? "" : out.Destination.c_str());
  qveps_request_set(c.Settings.Request, "to", FirstNameOf(kind));
  if (status == QVEPS_OK) {
    Progress progress(ctx, c.ShowProgress, in.Shown);
    status = qveps_convert(ctx, c.Settings.Request, out.WritePath.c_str());
  }
  c.Warnings = WarningsOf(ctx, in.Shown, shownOut);
  if (status == QVEPS_OK) return EXIT_DONE;
  return FailOfLibrary(ExitFor(status), status == QVEPS_EWRITE ? shownOut : in.Shown, Why(c.Settings, ctx), ctx);
}

int ConvertOne(Conversion& c, const std::string& inName, const std::string& outName, PictureKind kind,
               int32_t* widthOut, int32_t* heightOut) {
  const Options& options = c.Settings;
  *widthOut = *heightOut = 0;
  if (c.Lib.Ctx == nullptr) return Fail(EXIT_FAILED, ShownInput(inName), "out of memory");
  Input in;
  std::string error;
  std::string shownOut = ShownOutput(outName);
  if (int code = PrepareInput(options, inName, &in, &error))
    return code == EXIT_USAGE ? UsageError(error) : Fail(code, in.Shown, error);
  if (IsDirectory(in.Path)) return Fail(EXIT_INPUT, in.Shown, "is a directory");
  PictureKind from = PICTURE_UNKNOWN;
  if (!SniffPicture(in.Path, &from)) return Fail(EXIT_INPUT, in.Shown, "cannot open for reading: " + SystemError());
  // The output is set up first: a file that cannot be written is named
  // before any work is spent on the input.
  OutputFile out;
  if (!BeginOutput(outName, &out, &error)) return Fail(EXIT_OUTPUT, shownOut, error);
  int code = ConvertThrough(c, in, from, shownOut, out, kind);
  if (code == EXIT_DONE) SayWarnings(options, c.Warnings);
  if (code == EXIT_DONE && !CommitOutput(&out, &error)) code = Fail(EXIT_OUTPUT, shownOut, error);
  if (code != EXIT_DONE) AbandonOutput(&out);
  qveps_result result;
  result.size = sizeof result;
  if (code == EXIT_DONE && qveps_last_result(c.Lib.Ctx, &result) == QVEPS_OK) {
    *widthOut = result.width;
    *heightOut = result.height;
  }
  if (code == EXIT_DONE && options.Verbose && kind == PICTURE_PDF)
    std::fprintf(stderr, "qveps: %s: written to %s\n", in.Shown.c_str(), shownOut.c_str());
  else if (code == EXIT_DONE && options.Verbose)
    std::fprintf(stderr, "qveps: %s: written to %s, %d x %d\n", in.Shown.c_str(), shownOut.c_str(), *widthOut,
                 *heightOut);
  return code;
}

// One conversion, and with --json its line: the input's place in the
// arguments, both names, the picture's size or why there is none, and the
// warnings. A batch's children each write their line whole, in one write.
int ConvertAndReport(Conversion& c, size_t index, const std::string& in, const std::string& out, PictureKind kind) {
  ForgetFailure();
  int32_t width = 0, height = 0;
  int code = ConvertOne(c, in, out, kind, &width, &height);
  if (!c.Settings.Json) return code;
  JsonObject line;
  line.Integer("schema", kJsonSchema).Unsigned("index", index).String("file", in).Bool("ok", code == EXIT_DONE);
  line.String("output", out);
  // A PDF has a page, not pixels.
  if (code == EXIT_DONE && kind != PICTURE_PDF) {
    line.Integer("width", width).Integer("height", height);
  } else if (code != EXIT_DONE) {
    line.String("error", LastFailure().Words).String("error_kind", LastFailure().Kind);
    line.Integer("exit_status", code);
  }
  line.Raw("warnings", WarningsJson(c.Warnings));
  // Where the picture itself goes to standard output, its line goes to
  // standard error, among the messages (which never begin with "{").
  std::string text = line.Text() + "\n";
  std::FILE* stream = out == "-" ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  return code;
}

// The kind OUT is written as: -t's, or its extension's.
PictureKind OutputKind(const Options& options, const std::string& out) {
  std::string to = options.Given("to");
  return !to.empty() ? KindFromFormatName(to) : out == "-" ? PICTURE_UNKNOWN : KindFromName(out);
}

// DIR/NAME.EXT for an input of a batch: its name without its extension, and
// the extension of the kind it becomes.
std::string BatchOutputName(const Options& options, const std::string& in, PictureKind* kind) {
  const char* name = qveps_batch_kind(in.c_str(), options.Given("to").c_str());
  *kind = KindFromFormatName(name != nullptr ? name : "");
  std::string base = BaseName(in);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string dir = options.OutputDirectory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + base + ExtensionOf(*kind);
}

// No output of a run replaces an input of the same run, whatever names the
// two go by (links, "." and ".." in them): "" or why not.
std::string OutputOverInput(const std::vector<std::string>& ins, const std::vector<std::string>& outs) {
  std::vector<std::pair<FileIdentity, const std::string*>> inputs;
  for (const std::string& in : ins) {
    FileIdentity id;
    if (in != "-" && IdentityOf(in, &id)) inputs.push_back({id, &in});
  }
  for (const std::string& out : outs) {
    FileIdentity id;
    if (out == "-" || !IdentityOf(out, &id)) continue;
    for (const auto& input : inputs)
      if (input.first == id)
        return out + " is the input " + *input.second + " of this run, which the output would replace; " +
               "write it to another name";
  }
  return "";
}

// "88 converted, 1 failed".
void SayHowTheBatchWent(const std::vector<int>& statuses) {
  size_t failed = 0;
  for (int status : statuses) failed += status != EXIT_DONE ? 1 : 0;
  std::fprintf(stderr, "qveps: %zu converted, %zu failed\n", statuses.size() - failed, failed);
}

int RunBatch(const Options& options) {
  if (options.Files.empty()) return UsageError("convert -o DIR needs at least one IN");
  const std::string& dir = options.OutputDirectory;
  FileIdentity exists;
  if (!IdentityOf(dir, &exists)) return Fail(EXIT_OUTPUT, dir, "the output directory does not exist");
  if (!IsDirectory(dir)) return Fail(EXIT_OUTPUT, dir, "is not a directory");
  std::vector<std::string> outs;
  std::vector<PictureKind> kinds;
  std::set<std::string> taken;
  for (const std::string& in : options.Files) {
    if (in == "-") return UsageError("standard input (-) cannot be converted with -o");
    PictureKind kind = PICTURE_UNKNOWN;
    outs.push_back(BatchOutputName(options, in, &kind));
    kinds.push_back(kind);
    if (!KindBuilt(kind)) return UsageError(NotBuiltError(kind));
    if (!taken.insert(outs.back()).second)
      return UsageError("two inputs would both be written to " + outs.back() + "; convert them apart");
  }
  std::string clash = OutputOverInput(options.Files, outs);
  if (!clash.empty()) return UsageError(clash);
  unsigned jobs = options.Jobs != 0 ? options.Jobs : ProcessorCount();
  if (options.Files.size() > 1) ReadyForBatch(options);
  std::vector<int> statuses = RunEach(options.Files.size(), jobs, [&](size_t i) {
    Conversion c(options, !options.Quiet && jobs == 1);
    return ConvertAndReport(c, i, options.Files[i], outs[i], kinds[i]);
  });
  int result = EXIT_DONE;
  for (size_t i = 0; i < statuses.size(); ++i) {
    int& status = statuses[i];
    if (status < 0) {
      status = Fail(EXIT_FAILED, options.Files[i], "the conversion was ended by signal " + std::to_string(-status));
      // Its child wrote no line of its own.
      if (options.Json)
        std::printf("%s\n", JsonObject()
                                .Integer("schema", kJsonSchema)
                                .Unsigned("index", i)
                                .String("file", options.Files[i])
                                .Bool("ok", false)
                                .String("output", outs[i])
                                .String("error", LastFailure().Words)
                                .String("error_kind", "failed")
                                .Integer("exit_status", status)
                                .Raw("warnings", "[]")
                                .Text()
                                .c_str());
    }
    if (result == EXIT_DONE) result = status;
  }
  if (!options.Quiet) SayHowTheBatchWent(statuses);
  return result;
}

}  // namespace

int RunConvert(const Options& options) {
  if (!options.OutputDirectory.empty()) return RunBatch(options);
  if (options.Files.size() > 2)
    return UsageError("convert takes one IN and one OUT; to convert several files give -o DIR");
  if (options.Files.size() != 2) return UsageError("convert needs IN and OUT (or IN... -o DIR)");
  const std::string& out = options.Files[1];
  PictureKind kind = OutputKind(options, out);
  if (kind == PICTURE_UNKNOWN && out == "-") return UsageError("writing to standard output needs -t FORMAT");
  if (kind == PICTURE_UNKNOWN)
    return UsageError("cannot tell the kind of " + out + " from its name (" + OutputExtensions() + "); give -t FORMAT");
  if (!KindBuilt(kind)) return UsageError(NotBuiltError(kind));
  std::string clash = OutputOverInput({options.Files[0]}, {out});
  if (!clash.empty()) return UsageError(clash);
  Conversion c(options, !options.Quiet);
  return FinishStandardOutput(ConvertAndReport(c, 0, options.Files[0], out, kind));
}

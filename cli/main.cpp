// qveps: describes and converts EPS files from a shell, over libqveps,
// which loads the filter by name from the plug-in directory as every host
// does; this program reads and writes the pictures it converts to and from,
// puts outputs in place, and reports in words.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "children.h"
#include "options.h"
#include "output_files.h"
#include "paths.h"
#include "picture_formats.h"
#include "png.h"
#include "progress.h"
#include "qvhost.h"
#include "qveps.h"
#include "report.h"
#include "standard_streams.h"
#include "stop_signals.h"

namespace {
int UsageError(const std::string& message) {
  std::fprintf(stderr, "qveps: %s\n%s", message.c_str(), kUsage);
  return EXIT_USAGE;
}

int Fail(int code, const std::string& shown, const std::string& message) {
  std::fprintf(stderr, "qveps: %s: %s\n", shown.c_str(), message.c_str());
  return code;
}

// The name a file goes by in messages.
std::string ShownInput(const std::string& name) { return name == "-" ? "standard input" : name; }
std::string ShownOutput(const std::string& name) { return name == "-" ? "standard output" : name; }

// A context of the library, set up with the user's options.
struct Library {
  explicit Library(const Options& options) : Ctx(qveps_ctx_new()) {
    if (Ctx == nullptr) return;
    qveps_set_option(Ctx, QVEPS_READ_BUFFER_SIZE, options.ReadBufferSize);
    qveps_set_option(Ctx, QVEPS_SKIP_POSTSCRIPT, options.SkipPostScript);
    qveps_set_option(Ctx, QVEPS_DENSITY, options.Density);
    qveps_set_option(Ctx, QVEPS_MAX_PIXELS, options.MaxPixels);
    qveps_set_option(Ctx, QVEPS_TIME_LIMIT, options.TimeLimit);
    qveps_set_option(Ctx, QVEPS_REQUIRE_ISOLATION, options.RequireIsolation);
    if (!options.Plugins.empty()) qveps_set_plugin_dir(Ctx, options.Plugins.c_str());
  }
  ~Library() { qveps_ctx_free(Ctx); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  qveps_ctx* Ctx;
};

// The exit status for a failure of the library.
int ExitFor(int status) {
  switch (status) {
    case QVEPS_EREAD: return EXIT_INPUT;
    case QVEPS_EWRITE: return EXIT_OUTPUT;
    case QVEPS_ETOOLARGE: return EXIT_TOO_LARGE;
    default: return EXIT_FAILED;
  }
}

// The library's words name its settings as the library does; this program
// names them by the options that set them.
std::string InOptionTerms(std::string words) {
  static const struct {
    const char* Library;
    const char* Option;
  } kTerms[] = {
      {"skipping PostScript forbids one", "--skip-postscript forbids one"},
      {"its PostScript section is skipped, as asked", "its PostScript section is skipped (--skip-postscript)"},
      {"or point the plug-in directory at them", "or point --plugins at them"},
  };
  for (const auto& term : kTerms)
    for (size_t at = words.find(term.Library); at != std::string::npos; at = words.find(term.Library, at))
      words.replace(at, std::strlen(term.Library), term.Option);
  // "more than the limit of 1000 allows"
  size_t limit = words.find(" pixels, more than the limit of ");
  if (limit != std::string::npos) {
    size_t end = words.find(" allows", limit);
    if (end != std::string::npos) words.replace(limit, end - limit, " pixels, more than --max-pixels");
  }
  return words;
}

// Why, in words; the filter's status code is for the curious.
std::string Why(const Options& options, qveps_ctx* ctx) {
  std::string words = InOptionTerms(qveps_last_error(ctx));
  int32_t status = qveps_filter_status(ctx);
  if (options.Verbose && status != STATUS_SUCCESS) words += " (status " + std::to_string(status) + ")";
  return words;
}

// The filter's status behind a failure, for the JSON lines.
int32_t FilterStatusOf(qveps_ctx* ctx, int status) {
  int32_t filter = qveps_filter_status(ctx);
  if (filter != STATUS_SUCCESS) return filter;
  return status == QVEPS_EREAD ? STATUS_FILE_OPEN : STATUS_FAILURE;
}

// -- Inputs

// A file to read, as the user named it and as it is opened.
struct Input {
  std::string Name;   // as given ("-" for standard input)
  std::string Shown;  // in messages
  std::string Path;   // what is opened: the file, or standard input's copy
};

// Standard input is read once: a second "-" would find it empty.
bool g_stdinTaken = false;

int PrepareInput(const std::string& name, Input* input, std::string* error) {
  input->Name = name;
  input->Shown = ShownInput(name);
  input->Path = name;
  if (name != "-") return EXIT_DONE;
  if (g_stdinTaken) {
    *error = "standard input can be read only once";
    return EXIT_USAGE;
  }
  g_stdinTaken = true;
  return SpoolStandardInput(&input->Path, error) ? EXIT_DONE : EXIT_INPUT;
}

// -- info

int RunInfo(const Options& options) {
  if (options.Files.empty()) return UsageError("info needs at least one FILE");
  if (!options.OutputDirectory.empty() || options.To != PICTURE_UNKNOWN)
    return UsageError("-o and -t are options of convert");
  Library library(options);
  qveps_ctx* ctx = library.Ctx;
  if (ctx == nullptr) return Fail(EXIT_FAILED, "qveps", "out of memory");
  if (qveps_load_filter(ctx) != QVEPS_OK) {
    std::fprintf(stderr, "qveps: %s\n", qveps_last_error(ctx));
    return EXIT_FAILED;
  }
  int result = EXIT_DONE;
  PrivateTempDirectory();
  for (const std::string& file : options.Files) {
    Input input;
    std::string error;
    int code = PrepareInput(file, &input, &error);
    int32_t filterStatus = STATUS_FILE_OPEN;
    Described described;
    if (code == EXIT_DONE) {
      int status = qveps_open_file(ctx, input.Path.c_str());
      if (status == QVEPS_OK) status = qveps_describe(ctx, &described.Info);
      code = status == QVEPS_OK ? EXIT_DONE : ExitFor(status);
      if (status != QVEPS_OK) {
        error = Why(options, ctx);
        filterStatus = FilterStatusOf(ctx, status);
      }
    }
    if (code == EXIT_DONE) {
      described.Name = options.Json ? input.Name : input.Shown;
      std::printf("%s\n", (options.Json ? InfoJson(described) : InfoText(described)).c_str());
    } else {
      Fail(code, input.Shown, error);
      // Scripts get one line per file, also for the files that failed.
      if (options.Json) std::printf("%s\n", ErrorJson(file, error, filterStatus).c_str());
      if (result == EXIT_DONE) result = code;
    }
    std::fflush(stdout);
  }
  return result;
}

// -- convert

struct Conversion {
  Conversion(const Options& settings, bool showProgress)
      : Settings(settings), ShowProgress(showProgress), Lib(settings) {}
  const Options& Settings;
  bool ShowProgress;
  Library Lib;
};

int LibraryFailure(Conversion& c, const std::string& shown, int status) {
  return Fail(ExitFor(status), shown, Why(c.Settings, c.Lib.Ctx));
}

void WarnGrey(const Options& options, const std::string& shownOut, PictureKind kind, bool colour) {
  if (options.Quiet || !colour || (kind != PICTURE_EPS && kind != PICTURE_PGM)) return;
  std::fprintf(stderr, "qveps: warning: %s: the colour picture is written as grey (%s holds grey only)\n",
               shownOut.c_str(), kind == PICTURE_EPS ? "an 8-bit grey EPS" : "a PGM");
}

// What the writers are asked for.
WriteSettings WriteSettingsOf(const Options& options) {
  WriteSettings settings;
  settings.PngLevel = options.PngLevel;
  settings.Quality = options.Quality;
  return settings;
}

// A picture of this host's own kinds to EPS or to another picture.
int ConvertPicture(Conversion& c, const Input& in, PictureKind from, const std::string& shownOut,
                   const std::string& path, PictureKind kind, int32_t* width, int32_t* height) {
  Picture picture;
  std::string error;
  switch (ReadPicture(in.Path, from, c.Settings.MaxPixels, &picture, &error)) {
    case PICTURE_OK: break;
    case PICTURE_TOO_LARGE: return Fail(EXIT_TOO_LARGE, in.Shown, error);
    case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, in.Shown, error);
    default: return Fail(EXIT_INPUT, in.Shown, error);
  }
  *width = picture.Width;
  *height = picture.Height;
  WarnGrey(c.Settings, shownOut, kind, PictureHasColour(picture));
  PictureResult written = PICTURE_OK;
  if (kind == PICTURE_EPS) {
    // A name the filter cannot take is reached through a link in the
    // private directory.
    std::u16string wide;
    if (!Utf8ToUtf16(path, &wide)) PrivateTempDirectory();
    // The library's writer takes grey or RGB without alpha.
    FlattenToGreyOrRgb(&picture);
    Progress progress(c.Lib.Ctx, c.ShowProgress, "saving", shownOut, picture.Width, picture.Height);
    int status = qveps_encode_file(c.Lib.Ctx, path.c_str(), picture.Pixels.data(), 0, uint32_t(picture.Width),
                                   uint32_t(picture.Height), picture.Channels == 3 ? QVEPS_FMT_RGB8 : QVEPS_FMT_G8);
    return status == QVEPS_OK ? EXIT_DONE : LibraryFailure(c, shownOut, status);
  }
  FitPicture(kind, &picture);
  written = WritePicture(kind, path, picture, WriteSettingsOf(c.Settings), &error);
  if (written == PICTURE_OK) return EXIT_DONE;
  return Fail(written == PICTURE_NO_MEMORY ? EXIT_FAILED : EXIT_OUTPUT, shownOut, error);
}

// An EPS file (or anything else, which the library then names) through the
// library, to a picture or to an EPS file again.
int ConvertEps(Conversion& c, const Input& in, const std::string& shownOut, const std::string& path, PictureKind kind,
               int32_t* width, int32_t* height) {
  qveps_ctx* ctx = c.Lib.Ctx;
  qveps_info info;
  // The library's and the filter's temporary files go where the interrupt
  // handler finds them.
  PrivateTempDirectory();
  int status = qveps_open_file(ctx, in.Path.c_str());
  if (status == QVEPS_OK) status = qveps_describe(ctx, &info);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  *width = info.width;
  *height = info.height;
  {
    Progress progress(ctx, c.ShowProgress, "loading", in.Shown, info.width, info.height);
    status = qveps_decode_image(ctx, nullptr, 0, QVEPS_FMT_G8, QVEPS_DECODE_PROGRESSIVE);
  }
  int colour = 0;
  if (status == QVEPS_OK) status = qveps_has_colour(ctx, &colour);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  WarnGrey(c.Settings, shownOut, kind, colour != 0);
  // Grey pictures stay grey where the kind may hold either.
  bool rgb = WrittenInColour(kind, colour != 0);
  int format = rgb ? QVEPS_FMT_RGB8 : QVEPS_FMT_G8;
  std::string error;
  if (WritesRows(kind)) {
    // Row by row, straight from the loaded picture to the file.
    if (rgb) status = qveps_decode_image(ctx, nullptr, 0, format, QVEPS_DECODE_PROGRESSIVE);
    if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
    std::vector<uint8_t> row(size_t(info.width) * (rgb ? 3 : 1));
    PictureRows rows;
    rows.Width = info.width;
    rows.Height = info.height;
    rows.Model = rgb ? MODEL_RGB : MODEL_GREY;
    rows.Channels = rgb ? 3 : 1;
    rows.Row = [ctx, &row](int32_t) {
      return qveps_decode_row(ctx, row.data(), row.size()) == QVEPS_OK ? row.data() : nullptr;
    };
    PictureResult written = WritePictureRows(kind, path, rows, WriteSettingsOf(c.Settings), &error);
    return written == PICTURE_OK ? EXIT_DONE : Fail(EXIT_OUTPUT, shownOut, error);
  }
  Picture picture;
  picture.Width = info.width;
  picture.Height = info.height;
  picture.Model = rgb ? MODEL_RGB : MODEL_GREY;
  picture.Channels = rgb ? 3 : 1;
  size_t size = 0;
  status = qveps_decoded_image_size(ctx, format, &size);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  try {
    picture.Pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return Fail(EXIT_FAILED, in.Shown, "out of memory for the picture");
  }
  status = qveps_decode_image(ctx, picture.Pixels.data(), size, format, 0);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  if (kind != PICTURE_EPS) {
    PictureResult written = WritePicture(kind, path, picture, WriteSettingsOf(c.Settings), &error);
    return written == PICTURE_OK ? EXIT_DONE : Fail(EXIT_OUTPUT, shownOut, error);
  }
  Progress progress(ctx, c.ShowProgress, "saving", shownOut, picture.Width, picture.Height);
  status = qveps_encode_file(ctx, path.c_str(), picture.Pixels.data(), 0, uint32_t(picture.Width),
                             uint32_t(picture.Height), QVEPS_FMT_G8);
  return status == QVEPS_OK ? EXIT_DONE : LibraryFailure(c, shownOut, status);
}

int ConvertOne(Conversion& c, const std::string& inName, const std::string& outName, PictureKind kind) {
  const Options& options = c.Settings;
  if (c.Lib.Ctx == nullptr) return Fail(EXIT_FAILED, ShownInput(inName), "out of memory");
  Input in;
  std::string error;
  std::string shownOut = ShownOutput(outName);
  if (int code = PrepareInput(inName, &in, &error))
    return code == EXIT_USAGE ? UsageError(error) : Fail(code, in.Shown, error);
  if (IsDirectory(in.Path)) return Fail(EXIT_INPUT, in.Shown, "is a directory");
  PictureKind from = PICTURE_UNKNOWN;
  if (!SniffPicture(in.Path, &from)) return Fail(EXIT_INPUT, in.Shown, "cannot open for reading: " + SystemError());
  // The output is set up first: a file that cannot be written is named
  // before any work is spent on the input.
  OutputFile out;
  if (!BeginOutput(outName, &out, &error)) return Fail(EXIT_OUTPUT, shownOut, error);
  int32_t width = 0, height = 0;
  int code = HostReads(from) ? ConvertPicture(c, in, from, shownOut, out.WritePath, kind, &width, &height)
                             : ConvertEps(c, in, shownOut, out.WritePath, kind, &width, &height);
  if (code == EXIT_DONE && !CommitOutput(&out, &error)) code = Fail(EXIT_OUTPUT, shownOut, error);
  if (code != EXIT_DONE) AbandonOutput(&out);
  if (code == EXIT_DONE && options.Verbose)
    std::fprintf(stderr, "qveps: %s: written to %s, %d x %d\n", in.Shown.c_str(), shownOut.c_str(), width, height);
  return code;
}

// The kind OUT is written as: -t's, or its extension's.
PictureKind OutputKind(const Options& options, const std::string& out) {
  return options.To != PICTURE_UNKNOWN ? options.To : out == "-" ? PICTURE_UNKNOWN : KindFromName(out);
}

// DIR/NAME.EXT for an input of a batch: its name without its extension, and
// the extension of the kind it becomes.
std::string BatchOutputName(const Options& options, const std::string& in, PictureKind* kind) {
  *kind = options.To;
  if (*kind == PICTURE_UNKNOWN) {
    *kind = IsPictureName(in) ? PICTURE_EPS : PngSupported() ? PICTURE_PNG : PICTURE_PNM;
  }
  std::string base = BaseName(in);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return options.OutputDirectory + "/" + base + ExtensionOf(*kind);
}

int RunBatch(const Options& options) {
  if (options.Files.empty()) return UsageError("convert -o DIR needs at least one IN");
  if (!IsDirectory(options.OutputDirectory)) return Fail(EXIT_OUTPUT, options.OutputDirectory, "is not a directory");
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
  unsigned jobs = options.Jobs != 0 ? options.Jobs : ProcessorCount();
  std::vector<int> statuses = RunEach(options.Files.size(), jobs, [&](size_t i) {
    Conversion c(options, !options.Quiet && jobs == 1);
    return ConvertOne(c, options.Files[i], outs[i], kinds[i]);
  });
  int result = EXIT_DONE;
  for (size_t i = 0; i < statuses.size(); ++i) {
    int status = statuses[i];
    if (status < 0)
      status = Fail(EXIT_FAILED, options.Files[i], "the conversion was ended by signal " + std::to_string(-status));
    if (result == EXIT_DONE) result = status;
  }
  return result;
}

int RunConvert(const Options& options) {
  if (options.Json) return UsageError("--json is an option of info");
  if (!options.OutputDirectory.empty()) return RunBatch(options);
  if (options.Files.size() != 2) return UsageError("convert needs IN and OUT (or IN... -o DIR)");
  const std::string& out = options.Files[1];
  PictureKind kind = OutputKind(options, out);
  if (kind == PICTURE_UNKNOWN && out == "-") return UsageError("writing to standard output needs -t FORMAT");
  if (kind == PICTURE_UNKNOWN)
    return UsageError("cannot tell the kind of " + out + " from its name (" + OutputExtensions() + "); give -t FORMAT");
  if (!KindBuilt(kind)) return UsageError(NotBuiltError(kind));
  Conversion c(options, !options.Quiet);
  return ConvertOne(c, options.Files[0], out, kind);
}

// The version, and how this build runs PostScript here.
int PrintVersion(const Options& options) {
  std::printf("qveps %s (%s)\n", QV_VERSION, PngSupported() ? "PNG through libpng" : "no PNG support");
  Library library(options);
  std::string mode = library.Ctx != nullptr ? qveps_postscript_mode(library.Ctx) : "";
  if (mode.empty())
    std::printf("PostScript: not rendered (no qvpdf%s sibling)\n", QV_PLUGIN_SUFFIX);
  else
    std::printf("PostScript: Ghostscript %s\n", mode.c_str());
  return EXIT_DONE;
}

int Run(const std::vector<std::string>& args) {
  Options options;
  std::string error = ParseArguments(args, &options);
  if (!error.empty()) return UsageError(error);
  if (options.Help || options.Command == "help") {
    std::printf("%s\n%s", kUsage, kHelp);
    return EXIT_DONE;
  }
  if (options.Version) return PrintVersion(options);
  UsePrivateTempDirectory();
  // An interrupted run stops Ghostscript before its files are removed.
  SetInterruptHook(qveps_interrupt);
  if (options.Command.empty()) return UsageError("no command given");
  if (options.Quiet && options.Verbose) return UsageError("--quiet and --verbose ask for opposite things");
  if (options.Jobs != 0 && options.OutputDirectory.empty()) return UsageError("--jobs works with -o DIR");
  if (options.Json && options.Command != "info") return UsageError("--json is an option of info");
  if (options.Command == "info") return RunInfo(options);
  if (options.Command == "convert") return RunConvert(options);
  return UsageError("unknown command " + options.Command);
}
}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::u16string wide(argv[i], argv[i] + std::wcslen(argv[i]));
    args.push_back(Utf16ToUtf8(wide.c_str(), wide.size()));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif

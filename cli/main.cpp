// qveps: describes and converts EPS files from a shell, as a host of the
// filter library does it: the filter is loaded by name from the plug-in
// directory, handed this program's records and callbacks, and its answers
// are reported in words.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "eps_file.h"
#include "host.h"
#include "images.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "reasons.h"
#include "report.h"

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

// The filter's status code is for the curious; the words are for everyone.
std::string WithStatus(const Options& options, const std::string& words, int32_t status) {
  return options.Verbose ? words + " (status " + std::to_string(status) + ")" : words;
}

// The installed layout keeps the plug-ins in their own directory beside the
// programs; a build tree keeps them beside the kernel, its default.
void ChoosePluginDirectory(const Options& options) {
  std::string directory = options.Plugins;
  if (directory.empty()) {
    std::string installed = ExecutableDirectory() + "/" + QV_PLUGIN_RELDIR;
    if (IsRegularFile(installed + "/" + QV_FILTER_FILE)) directory = installed;
  }
  std::u16string wide;
  if (!directory.empty() && Utf8ToUtf16(directory, &wide)) KernelSetPluginDirectory(wide.c_str());
}

bool OpenFilter(const Options& options, Filter* filter) {
  if (filter->Info != nullptr) return true;
  ChoosePluginDirectory(options);
  if (LoadFilter(filter)) {
    // The PostScript sibling takes these as its own settings; where it is
    // missing nothing is rendered that they would apply to.
    if (LoadPostScriptSibling(filter)) {
      if (options.Density != 0 && filter->SetResolution != nullptr) filter->SetResolution(double(options.Density));
      if (options.TimeLimit != 0 && filter->SetTimeLimit != nullptr) filter->SetTimeLimit(int(options.TimeLimit));
      if (options.RequireIsolation && filter->SetIsolation != nullptr) filter->SetIsolation(QVPDF_ISOLATE_ALWAYS);
      // Pages are held to the picture size this host allows.
      if (filter->SetMaxPixels != nullptr) filter->SetMaxPixels(options.MaxPixels);
    }
    return true;
  }
  std::string where = options.Plugins.empty() ? "the plug-in directory" : options.Plugins;
  std::fprintf(stderr, "qveps: cannot load the filter %s from %s\n", QV_FILTER_FILE, where.c_str());
  return false;
}

// -- Inputs

// A file to read, as the user named it and as it is opened.
struct Input {
  std::string Name;   // as given ("-" for standard input)
  std::string Shown;  // in messages
  std::string Path;   // what is opened: the file, standard input's copy, or a link with a UTF-8 name
  std::u16string Wide;  // Path for the filter
};

// Standard input is read once: a second "-" would find it empty.
bool g_stdinTaken = false;

int PrepareInput(const std::string& name, Input* input, std::string* error) {
  input->Name = name;
  input->Shown = ShownInput(name);
  input->Path = name;
  if (name == "-") {
    if (g_stdinTaken) {
      *error = "standard input can be read only once";
      return EXIT_USAGE;
    }
    g_stdinTaken = true;
    if (!SpoolStandardInput(&input->Path, error)) return EXIT_INPUT;
  } else if (IsDirectory(name)) {
    *error = "is a directory";
    return EXIT_INPUT;
  }
  // The filter takes names as UTF-16 text; a name of other bytes is reached
  // through a link that has a text name.
  if (!Utf8ToUtf16(input->Path, &input->Wide) &&
      !(LinkWithUtf8Name(input->Path, &input->Path) && Utf8ToUtf16(input->Path, &input->Wide))) {
    *error = "the file name is not UTF-8 text";
    return EXIT_INPUT;
  }
  return EXIT_DONE;
}

// A file's description, or the reason there is none.
struct Description {
  FileInfoRecord Info;
  int32_t Status;       // the filter's answer; STATUS_FILE_OPEN when this host could not open the file
  std::string Message;  // the reason in words, when Status is not success
};

LoadSettings SettingsOf(const Options& options) {
  return LoadSettings{options.ReadBufferSize, options.SkipPostScript, options.MaxPixels};
}

int Describe(const Options& options, Filter& filter, const Input& input, Description* d) {
  std::memset(&d->Info, 0, sizeof d->Info);
  // The filter's copies of sections and the PostScript sibling's files go
  // where the interrupt handler finds them.
  PrivateTempDirectory();
  d->Status = DescribeFile(filter, input.Wide, SettingsOf(options), &d->Info);
  if (d->Status == STATUS_SUCCESS) return EXIT_DONE;
  // fltInfo never answers STATUS_FILE_OPEN: it is this host's open that failed.
  if (d->Status == STATUS_FILE_OPEN) {
    d->Message = "cannot open for reading: " + SystemError();
    return EXIT_INPUT;
  }
  std::string words = d->Status == STATUS_FAILURE ? WhyNotDescribed(input.Path, options.SkipPostScript, &filter)
                                                 : StatusWords(d->Status, "info");
  d->Message = WithStatus(options, words, d->Status);
  // The PostScript sibling holds pages to --max-pixels too.
  if (words.find(" pixels is larger than ") != std::string::npos) return EXIT_TOO_LARGE;
  return EXIT_FAILED;
}

// -- info

int RunInfo(const Options& options) {
  if (options.Files.empty()) return UsageError("info needs at least one FILE");
  if (!options.OutputDirectory.empty() || options.To != PICTURE_UNKNOWN)
    return UsageError("-o and -t are options of convert");
  Filter filter;
  if (!OpenFilter(options, &filter)) return EXIT_FAILED;
  int result = EXIT_DONE;
  for (const std::string& file : options.Files) {
    Input input;
    Description d;
    int code = PrepareInput(file, &input, &d.Message);
    d.Status = STATUS_FILE_OPEN;
    if (code == EXIT_DONE) code = Describe(options, filter, input, &d);
    if (code == EXIT_DONE) {
      Described described;
      described.Name = options.Json ? input.Name : input.Shown;
      described.Info = d.Info;
      if (!LookAtFile(input.Path, &described.Look)) described.Look = EpsFileLook();
      std::printf("%s\n", (options.Json ? InfoJson(described) : InfoText(described)).c_str());
    } else {
      Fail(code, input.Shown, d.Message);
      // Scripts get one line per file, also for the files that failed.
      if (options.Json) std::printf("%s\n", ErrorJson(file, d.Message, d.Status).c_str());
      if (result == EXIT_DONE) result = code;
    }
    std::fflush(stdout);
  }
  return result;
}

// -- convert

struct Conversion {
  Conversion(const Options& settings, bool showProgress) : Settings(settings), ShowProgress(showProgress) {}
  const Options& Settings;
  bool ShowProgress;
  Filter Plugin;
};

// Reads IN into image, through the filter for EPS (and for anything this
// host does not read itself, which the filter then names).
int ReadInput(Conversion& c, const Input& in, HostImage* image) {
  const Options& options = c.Settings;
  PictureKind kind = PICTURE_UNKNOWN;
  if (!SniffPicture(in.Path, &kind)) return Fail(EXIT_INPUT, in.Shown, "cannot open for reading: " + SystemError());
  std::string error;
  if (kind == PICTURE_PNG || kind == PICTURE_PNM) {
    switch (ReadPicture(in.Path, kind, options.MaxPixels, image, &error)) {
      case PICTURE_OK: return EXIT_DONE;
      case PICTURE_TOO_LARGE: return Fail(EXIT_TOO_LARGE, in.Shown, error);
      case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, in.Shown, error);
      default: return Fail(EXIT_INPUT, in.Shown, error);
    }
  }
  if (!OpenFilter(options, &c.Plugin)) return EXIT_FAILED;
  Description d;
  if (int code = Describe(options, c.Plugin, in, &d)) return Fail(code, in.Shown, d.Message);
  FileInfoRecord& info = d.Info;
  if (info.Width <= 0 || info.Height <= 0)
    return Fail(EXIT_FAILED, in.Shown, "the filter describes a picture of " + std::to_string(info.Width) + " x " +
                                           std::to_string(info.Height) + " pixels, nothing to convert");
  // The guard stands between the description and the load: the bitmap the
  // load sets up is as large as the file says.
  if (uint64_t(info.Width) * uint64_t(info.Height) > options.MaxPixels)
    return Fail(EXIT_TOO_LARGE, in.Shown, "the picture has " + std::to_string(info.Width) + " x " +
                                              std::to_string(info.Height) + " pixels, more than --max-pixels allows");
  Progress progress;
  ProgressStart(&progress, "loading", in.Shown, c.ShowProgress ? info.Width : 0, info.Height);
  int32_t status = LoadFile(c.Plugin, in.Wide, SettingsOf(options), &info, image, &progress, &error);
  if (status == STATUS_SUCCESS) return EXIT_DONE;
  return Fail(status == STATUS_FILE_OPEN ? EXIT_INPUT : EXIT_FAILED, in.Shown,
              WithStatus(options, WhyNotLoaded(status, info, &c.Plugin, error), status));
}

// Writes image to `path`, the output's file aside.
int WriteOutput(Conversion& c, PictureKind kind, const std::string& shown, const std::string& path,
                const HostImage& image) {
  std::string error;
  if (kind != PICTURE_EPS) {
    switch (WritePicture(path, kind, image, &error)) {
      case PICTURE_OK: return EXIT_DONE;
      case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, shown, error);
      default: return Fail(EXIT_OUTPUT, shown, error);
    }
  }
  if (!OpenFilter(c.Settings, &c.Plugin)) return EXIT_FAILED;
  std::u16string wide;
  if (!Utf8ToUtf16(path, &wide)) return Fail(EXIT_OUTPUT, shown, "the file name is not UTF-8 text");
  Progress progress;
  ProgressStart(&progress, "saving", shown, c.ShowProgress ? image.Bitmap.Width : 0, image.Bitmap.Height);
  int32_t status = SaveFile(c.Plugin, wide, image, &progress, &error);
  if (status == STATUS_SUCCESS) return EXIT_DONE;
  bool outputFault = status == STATUS_FILE_CREATE || status == STATUS_FILE_WRITE;
  std::string words = StatusWords(status, "save");
  if (!error.empty()) words += ": " + error;
  return Fail(outputFault ? EXIT_OUTPUT : EXIT_FAILED, shown, WithStatus(c.Settings, words, status));
}

const char* GreyKindName(PictureKind kind) { return kind == PICTURE_EPS ? "an 8-bit grey EPS" : "a PGM"; }

int ConvertOne(Conversion& c, const std::string& inName, const std::string& outName, PictureKind kind) {
  const Options& options = c.Settings;
  Input in;
  std::string error;
  std::string shownOut = ShownOutput(outName);
  if (int code = PrepareInput(inName, &in, &error)) return code == EXIT_USAGE ? UsageError(error) : Fail(code, in.Shown, error);
  // The output is set up first: a file that cannot be written is named
  // before any work is spent on the input.
  OutputFile out;
  if (!BeginOutput(outName, &out, &error)) return Fail(EXIT_OUTPUT, shownOut, error);
  HostImage image;
  InitImage(&image);
  int code = ReadInput(c, in, &image);
  if (code == EXIT_DONE && (kind == PICTURE_EPS || kind == PICTURE_PGM) && !options.Quiet && ImageHasColour(image))
    std::fprintf(stderr, "qveps: warning: %s: the colour picture is written as grey (%s holds grey only)\n",
                 shownOut.c_str(), GreyKindName(kind));
  if (code == EXIT_DONE) code = WriteOutput(c, kind, shownOut, out.WritePath, image);
  if (code == EXIT_DONE && !CommitOutput(&out, &error)) code = Fail(EXIT_OUTPUT, shownOut, error);
  if (code != EXIT_DONE) AbandonOutput(&out);
  if (code == EXIT_DONE && options.Verbose)
    std::fprintf(stderr, "qveps: %s: written to %s, %d x %d\n", in.Shown.c_str(), shownOut.c_str(),
                 image.Bitmap.Width, image.Bitmap.Height);
  FreeImage(&image);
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
    if (kind == PICTURE_PNG && !PngSupported()) return UsageError("this qveps was built without PNG support");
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
    if (status < 0) status = Fail(EXIT_FAILED, options.Files[i], "the conversion was ended by signal " + std::to_string(-status));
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
    return UsageError("cannot tell the kind of " + out + " from its name (.png, .pgm, .ppm, .pnm or .eps); give -t FORMAT");
  if (kind == PICTURE_PNG && !PngSupported()) return UsageError("this qveps was built without PNG support");
  Conversion c(options, !options.Quiet);
  return ConvertOne(c, options.Files[0], out, kind);
}

// The version, and how this build runs PostScript here.
int PrintVersion(const Options& options) {
  std::printf("qveps %s (%s)\n", QV_VERSION, PngSupported() ? "PNG through libpng" : "no PNG support");
  ChoosePluginDirectory(options);
  Filter filter;
  if (!LoadPostScriptSibling(&filter) || filter.Sandbox == nullptr)
    std::printf("PostScript: not rendered (no %s sibling)\n", SiblingFile("qvpdf").c_str());
  else
    std::printf("PostScript: Ghostscript %s\n", filter.Sandbox());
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

// qveps: describes and converts EPS files from a shell, as a host of the
// filter library does it: the filter is loaded by name from the plug-in
// directory, handed this program's records and callbacks, and its answers
// are reported in words.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eps_file.h"
#include "host.h"
#include "images.h"
#include "platform.h"
#include "reasons.h"

namespace {
// Exit statuses.
enum {
  EXIT_DONE = 0,
  EXIT_FAILED = 1,      // the filter (or this host) could not do the work
  EXIT_USAGE = 2,
  EXIT_INPUT = 3,       // the input cannot be read
  EXIT_OUTPUT = 4,      // the output cannot be written
  EXIT_TOO_LARGE = 5,   // more pixels than --max-pixels allows
};

// A 16384 x 16384 picture: far past any camera's photograph, small enough
// that its bitmap fits the kernel's limit at every depth.
const uint64_t kDefaultMaxPixels = uint64_t(1) << 28;
const uint32_t kDefaultReadBufferSize = 65536;
const uint32_t kMaxReadBufferSize = 1u << 30;
const uint64_t kMaxDensity = 10000;
const uint64_t kMaxTimeLimit = 3600;

const char kUsage[] =
    "usage: qveps info [--json] [options] FILE...\n"
    "       qveps convert [options] IN OUT\n"
    "       qveps --help | --version\n";

const char kHelp[] =
    "\n"
    "  info FILE...       describe each EPS file: format, size, bits per pixel,\n"
    "                     image size, compression, preview; one line per file\n"
    "  convert IN OUT     EPS to PNG, PGM, PPM or PNM, or PNG/PNM to EPS; the kind\n"
    "                     of OUT comes from its extension (.png .pgm .ppm .pnm .eps)\n"
    "\n"
    "options:\n"
    "  --json                  info: one JSON object per line\n"
    "  --read-buffer-size N    bytes the filter reads at a time (default 65536)\n"
    "  --skip-postscript       describe binary EPS files from their previews only\n"
    "  --plugins DIR           load the filter and its siblings from DIR\n"
    "  --max-pixels N          refuse pictures of more than N pixels (default 268435456)\n"
    "  --density N             render PostScript at N pixels per inch (default: a raster\n"
    "                          EPS at its own pixels, anything else at 96)\n"
    "  --time-limit SECONDS    let Ghostscript run at most this long on one file (default 15)\n"
    "  --require-isolation     run Ghostscript only isolated by bubblewrap; refuse otherwise\n"
    "  -v, --verbose           add the filter's status code to every error\n"
    "  -h, --help              this text\n"
    "  --version               the version\n"
    "\n"
    "exit status: 0 done, 1 the filter failed, 2 usage, 3 unreadable input,\n"
    "4 output not written, 5 picture over --max-pixels\n";

struct Options {
  bool Json = false;
  bool SkipPostScript = false;
  uint32_t ReadBufferSize = kDefaultReadBufferSize;
  uint64_t MaxPixels = kDefaultMaxPixels;
  uint32_t Density = 0;
  uint32_t TimeLimit = 0;  // 0: the PostScript sibling's own default
  bool RequireIsolation = false;
  bool Version = false;
  bool Verbose = false;
  std::string Plugins;
  std::string Command;
  std::vector<std::string> Files;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qveps: %s\n%s", message.c_str(), kUsage);
  return EXIT_USAGE;
}

int Fail(int code, const std::string& file, const std::string& message) {
  std::fprintf(stderr, "qveps: %s: %s\n", file.c_str(), message.c_str());
  return code;
}

// The filter's status code is for the curious; the words are for everyone.
std::string WithStatus(const Options& options, const std::string& words, int32_t status) {
  return options.Verbose ? words + " (status " + std::to_string(status) + ")" : words;
}

bool ParseCount(const std::string& text, uint64_t low, uint64_t high, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Returns EXIT_DONE, or the exit status of a usage error already reported.
int ParseArguments(const std::vector<std::string>& args, Options* options, bool* finished) {
  *finished = false;
  bool onlyFiles = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      if (options->Command.empty()) options->Command = arg;
      else options->Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    bool takesValue =
        arg == "--read-buffer-size" || arg == "--max-pixels" || arg == "--plugins" || arg == "--density" ||
        arg == "--time-limit";
    if (takesValue && !hasValue) {
      if (i + 1 >= args.size()) return UsageError(arg + " needs a value");
      value = args[++i];
    } else if (!takesValue && hasValue) {
      return UsageError(arg + " takes no value");
    }
    uint64_t number = 0;
    if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kUsage, kHelp);
      *finished = true;
      return EXIT_DONE;
    } else if (arg == "--version") {
      options->Version = true;
    } else if (arg == "--json") {
      options->Json = true;
    } else if (arg == "--skip-postscript") {
      options->SkipPostScript = true;
    } else if (arg == "--require-isolation") {
      options->RequireIsolation = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options->Verbose = true;
    } else if (arg == "--density") {
      if (!ParseCount(value, 1, kMaxDensity, &number))
        return UsageError("--density takes pixels per inch from 1 to " + std::to_string(kMaxDensity));
      options->Density = uint32_t(number);
    } else if (arg == "--time-limit") {
      if (!ParseCount(value, 1, kMaxTimeLimit, &number))
        return UsageError("--time-limit takes seconds from 1 to " + std::to_string(kMaxTimeLimit));
      options->TimeLimit = uint32_t(number);
    } else if (arg == "--plugins") {
      if (value.empty()) return UsageError("--plugins needs a directory");
      options->Plugins = value;
    } else if (arg == "--read-buffer-size") {
      if (!ParseCount(value, 1, kMaxReadBufferSize, &number))
        return UsageError("--read-buffer-size takes a byte count from 1 to " + std::to_string(kMaxReadBufferSize));
      options->ReadBufferSize = uint32_t(number);
    } else if (arg == "--max-pixels") {
      if (!ParseCount(value, 1, uint64_t(1) << 62, &number))
        return UsageError("--max-pixels takes a positive pixel count");
      options->MaxPixels = number;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  return EXIT_DONE;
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

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

const char* PreviewName(const FileInfoRecord& info) {
  if (info.Format == FORMAT_EPS_TIFF_PREVIEW || info.FromTiffPreview == 1) return "TIFF";
  if (info.Format == FORMAT_EPS_WMF_PREVIEW) return "WMF";
  return "none";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out.empty() ? "none" : out;
}

void PrintInfo(const Options& options, const std::string& file, const FileInfoRecord& info) {
  std::string compression = Utf16ToUtf8(info.Compression, COMPRESSION_CHARS);
  std::string preview = PreviewName(info);
  EpsFileLook look;
  if (!LookAtFile(file, &look)) look = EpsFileLook();
  std::string from = DescribedFrom(info, look.Binary);
  std::vector<std::string> previews = PreviewsOf(look);
  if (options.Json) {
    std::printf("{\"file\":%s,\"format\":%d,\"format_name\":%s,\"width\":%d,\"height\":%d,"
                "\"bits_per_pixel\":%d,\"image_size\":%u,\"compression\":%s,\"preview\":%s,"
                "\"described_from\":%s,\"previews\":%s}\n",
                JsonString(file).c_str(), info.Format, JsonString(FormatName(info.Format)).c_str(), info.Width,
                info.Height, info.BitsPerPixel, info.ImageSize, JsonString(compression).c_str(),
                JsonString(preview).c_str(), JsonString(from).c_str(), JsonList(previews).c_str());
    return;
  }
  std::printf("%s: format %d (%s), %d x %d, %d bits per pixel, image size %u bytes, compression %s, "
              "described from its %s, previews: %s\n",
              file.c_str(), info.Format, FormatName(info.Format), info.Width, info.Height, info.BitsPerPixel,
              info.ImageSize, compression.empty() ? "none given" : compression.c_str(), from.c_str(),
              Joined(previews).c_str());
}

// A file's description, or the reason there is none.
struct Description {
  FileInfoRecord Info;
  int32_t Status;       // the filter's answer; STATUS_FILE_OPEN when this host could not open the file
  std::string Message;  // the reason in words, when Status is not success
};

int Describe(const Options& options, Filter& filter, const std::string& file, Description* d) {
  std::memset(&d->Info, 0, sizeof d->Info);
  d->Status = STATUS_FILE_OPEN;
  std::u16string wide;
  if (IsDirectory(file)) {
    d->Message = "is a directory";
    return EXIT_INPUT;
  }
  if (!Utf8ToUtf16(file, &wide)) {
    d->Message = "the file name is not UTF-8 text";
    return EXIT_INPUT;
  }
  LoadSettings settings = {options.ReadBufferSize, options.SkipPostScript, options.MaxPixels};
  d->Status = DescribeFile(filter, wide, settings, &d->Info);
  if (d->Status == STATUS_SUCCESS) return EXIT_DONE;
  // fltInfo never answers STATUS_FILE_OPEN: it is this host's open that failed.
  if (d->Status == STATUS_FILE_OPEN) {
    d->Message = "cannot open for reading: " + SystemError();
    return EXIT_INPUT;
  }
  std::string words = d->Status == STATUS_FAILURE ? WhyNotDescribed(file, options.SkipPostScript, &filter)
                                                 : StatusWords(d->Status, "info");
  d->Message = WithStatus(options, words, d->Status);
  // The PostScript sibling holds pages to --max-pixels too.
  if (words.find(" pixels is larger than ") != std::string::npos) return EXIT_TOO_LARGE;
  return EXIT_FAILED;
}

int RunInfo(const Options& options) {
  if (options.Files.empty()) return UsageError("info needs at least one FILE");
  Filter filter;
  if (!OpenFilter(options, &filter)) return EXIT_FAILED;
  int result = EXIT_DONE;
  for (const std::string& file : options.Files) {
    Description d;
    int code = Describe(options, filter, file, &d);
    if (code == EXIT_DONE) {
      PrintInfo(options, file, d.Info);
    } else {
      Fail(code, file, d.Message);
      // Scripts get one line per file, also for the files that failed.
      if (options.Json)
        std::printf("{\"file\":%s,\"status\":%d,\"error\":%s}\n", JsonString(file).c_str(), d.Status,
                    JsonString(d.Message).c_str());
      if (result == EXIT_DONE) result = code;
    }
    std::fflush(stdout);
  }
  return result;
}

// Reads IN into image, through the filter for EPS (and for anything this
// host does not read itself, which the filter then names).
int ReadInput(const Options& options, Filter& filter, const std::string& in, HostImage* image) {
  if (IsDirectory(in)) return Fail(EXIT_INPUT, in, "is a directory");
  PictureKind kind = PICTURE_UNKNOWN;
  if (!SniffPicture(in, &kind)) return Fail(EXIT_INPUT, in, "cannot open for reading: " + SystemError());
  std::string error;
  if (kind == PICTURE_PNG || kind == PICTURE_PNM) {
    switch (ReadPicture(in, kind, options.MaxPixels, image, &error)) {
      case PICTURE_OK: return EXIT_DONE;
      case PICTURE_TOO_LARGE: return Fail(EXIT_TOO_LARGE, in, error);
      case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, in, error);
      default: return Fail(EXIT_INPUT, in, error);
    }
  }
  if (!OpenFilter(options, &filter)) return EXIT_FAILED;
  Description d;
  if (int code = Describe(options, filter, in, &d)) return Fail(code, in, d.Message);
  FileInfoRecord& info = d.Info;
  if (info.Width <= 0 || info.Height <= 0)
    return Fail(EXIT_FAILED, in, "the filter describes a picture of " + std::to_string(info.Width) + " x " +
                                     std::to_string(info.Height) + " pixels, nothing to convert");
  // The guard stands between the description and the load: the bitmap the
  // load sets up is as large as the file says.
  if (uint64_t(info.Width) * uint64_t(info.Height) > options.MaxPixels)
    return Fail(EXIT_TOO_LARGE, in, "the picture has " + std::to_string(info.Width) + " x " +
                                        std::to_string(info.Height) + " pixels, more than --max-pixels allows");
  std::u16string wide;
  Utf8ToUtf16(in, &wide);  // Describe has checked the name
  LoadSettings settings = {options.ReadBufferSize, options.SkipPostScript, options.MaxPixels};
  Progress progress;
  ProgressStart(&progress, "loading", in, info.Width, info.Height);
  int32_t status = LoadFile(filter, wide, settings, &info, image, &progress, &error);
  if (status == STATUS_SUCCESS) return EXIT_DONE;
  return Fail(status == STATUS_FILE_OPEN ? EXIT_INPUT : EXIT_FAILED, in,
              WithStatus(options, WhyNotLoaded(status, info, &filter, error), status));
}

// Writes image to `temp`, which already exists beside OUT.
int WriteOutput(const Options& options, Filter& filter, PictureKind kind, const std::string& out,
                const std::string& temp, const HostImage& image) {
  std::string error;
  if (kind != PICTURE_EPS) {
    switch (WritePicture(temp, kind, image, &error)) {
      case PICTURE_OK: return EXIT_DONE;
      case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, out, error);
      default: return Fail(EXIT_OUTPUT, out, error);
    }
  }
  if (!OpenFilter(options, &filter)) return EXIT_FAILED;
  std::u16string wide;
  if (!Utf8ToUtf16(temp, &wide)) return Fail(EXIT_OUTPUT, out, "the file name is not UTF-8 text");
  Progress progress;
  ProgressStart(&progress, "saving", out, image.Bitmap.Width, image.Bitmap.Height);
  int32_t status = SaveFile(filter, wide, image, &progress, &error);
  if (status == STATUS_SUCCESS) return EXIT_DONE;
  bool outputFault = status == STATUS_FILE_CREATE || status == STATUS_FILE_WRITE;
  std::string words = StatusWords(status, "save");
  if (!error.empty()) words += ": " + error;
  return Fail(outputFault ? EXIT_OUTPUT : EXIT_FAILED, out, WithStatus(options, words, status));
}

int RunConvert(const Options& options) {
  if (options.Files.size() != 2) return UsageError("convert needs IN and OUT");
  const std::string& in = options.Files[0];
  const std::string& out = options.Files[1];
  PictureKind kind = KindFromName(out);
  if (kind == PICTURE_UNKNOWN)
    return UsageError("cannot tell the kind of " + out + " from its name (.png, .pgm, .ppm, .pnm or .eps)");
  if (kind == PICTURE_PNG && !PngSupported()) return UsageError("this qveps was built without PNG support");
  if (IsDirectory(out)) return Fail(EXIT_OUTPUT, out, "is a directory");
  Filter filter;
  HostImage image;
  InitImage(&image);
  int code = ReadInput(options, filter, in, &image);
  std::string temp;
  if (code == EXIT_DONE && !CreateTempBeside(out, &temp))
    code = Fail(EXIT_OUTPUT, out, "cannot create a file beside it: " + SystemError());
  if (code == EXIT_DONE) {
    code = WriteOutput(options, filter, kind, out, temp, image);
    if (code == EXIT_DONE && !MoveIntoPlace(temp, out)) code = Fail(EXIT_OUTPUT, out, "cannot rename into place: " + SystemError());
    if (code != EXIT_DONE) RemoveFile(temp);
  }
  FreeImage(&image);
  return code;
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
  bool finished = false;
  if (int code = ParseArguments(args, &options, &finished)) return code;
  if (finished) return EXIT_DONE;
  if (options.Version) return PrintVersion(options);
  UsePrivateTempDirectory();
  if (options.Command.empty()) return UsageError("no command given");
  if (options.Command == "help") {
    std::printf("%s%s", kUsage, kHelp);
    return EXIT_DONE;
  }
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

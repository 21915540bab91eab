// `qveps convert`: a file to another kind, or many into a directory, each in
// a process of its own. Outputs are written aside and put in place whole
// (output_files.h); what is not quite as asked comes with a warning.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "children.h"
#include "eps_output.h"
#include "json.h"
#include "output_files.h"
#include "paths.h"
#include "picture_formats.h"
#include "png_format.h"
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
  FileWarnings Warnings;
};

int LibraryFailure(Conversion& c, const std::string& shown, int status) {
  return FailOfLibrary(ExitFor(status), shown, Why(c.Settings, c.Lib.Ctx), c.Lib.Ctx);
}

void WarnGrey(Conversion& c, const std::string& shownOut, PictureKind kind, bool colour) {
  if (!colour || WrittenInColour(kind, true)) return;
  c.Warnings.Add("made_grey", shownOut,
                 std::string("the colour picture is written as grey (a ") + LabelOf(kind) + " holds grey only)");
}

// "white", "black" or "#336699".
std::string ColourWords(uint32_t colour) {
  if (colour == 0xFFFFFF) return "white";
  if (colour == 0) return "black";
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", unsigned(colour & 0xFFFFFF));
  return text;
}

void WarnAlpha(Conversion& c, const std::string& shownOut, PictureKind kind, const Picture& picture) {
  if (!picture.Alpha || KeepsAlpha(kind)) return;
  c.Warnings.Add("alpha_composed", shownOut,
                 "the transparent picture is laid on " + ColourWords(BackgroundOf(c.Settings)) + " (" +
                     (kind == PICTURE_EPS ? "an EPS" : std::string("a ") + LabelOf(kind)) + " holds no transparency)");
}

// The EPS writer's options say nothing to other kinds.
void WarnEpsOptions(Conversion& c, const std::string& shownOut, PictureKind kind) {
  const Options& o = c.Settings;
  if (kind == PICTURE_EPS) return;
  const char* given = o.EpsLevel != 0 ? "--eps-level" : o.Preview >= 0 ? "--preview" : nullptr;
  if (given != nullptr)
    c.Warnings.Add("option_ignored", shownOut,
                   std::string(given) + " does not apply: the output is " + LabelOf(kind) + ", not EPS");
}

// The name %%Title gives an EPS file: the input's, where it has one.
std::string TitleOf(const Input& in) { return in.Name == "-" ? std::string() : BaseName(in.Name); }

// What the writers are asked for.
WriteSettings WriteSettingsOf(const Options& options) {
  WriteSettings settings;
  settings.PngLevel = options.PngLevel;
  settings.Quality = options.Quality;
  return settings;
}

// The picture as EPS, by the filter's writer or the library's.
int SaveEps(Conversion& c, const std::string& shownOut, const std::string& path, const Picture& picture,
            const std::string& title) {
  // A name the filter cannot take is reached through a link in the
  // private directory.
  std::u16string wide;
  if (!Utf8ToUtf16(path, &wide)) PrivateTempDirectory();
  Progress progress(c.Lib.Ctx, c.ShowProgress, "saving", shownOut, picture.Width, picture.Height);
  int status = WriteEpsPicture(c.Lib.Ctx, path, picture, c.Settings, title);
  return status == QVEPS_OK ? EXIT_DONE : LibraryFailure(c, shownOut, status);
}

// What sizes or draws PostScript says nothing to a picture, which is
// converted at its own pixels; its density sizes only an EPS written.
void WarnDrawingOptions(Conversion& c, const std::string& shownOut, PictureKind from, PictureKind kind) {
  const char* given = DrawingOptionGiven(c.Settings);
  if (given == nullptr && c.Settings.DensityX > 0 && kind != PICTURE_EPS) given = "--density";
  if (given != nullptr)
    c.Warnings.Add("option_ignored", shownOut,
                   std::string(given) + " does not apply: the input is a " + LabelOf(from) +
                       " picture, converted at its own pixels");
}

// The picture in the model --colorspace asks, where this host converts to
// it: grey and RGB.
void AskedColourSpace(Conversion& c, const std::string& shownOut, Picture* picture) {
  switch (c.Settings.ColourSpace - 1) {
    case MODEL_GREY: MakeGrey(picture); break;
    case MODEL_RGB: MakeColour(picture); break;
    case MODEL_CMYK:
      if (picture->Model != MODEL_CMYK)
        c.Warnings.Add("option_ignored", shownOut,
                       "--colorspace cmyk does not apply: a picture of light is not made inks here");
      break;
    default: break;
  }
}

// A picture of this host's own kinds to EPS or to another picture.
int ConvertPicture(Conversion& c, const Input& in, PictureKind from, const std::string& shownOut,
                   const std::string& path, PictureKind kind, int32_t* width, int32_t* height) {
  Picture picture;
  std::string error;
  switch (ReadPicture(in.Path, from, c.Settings.MaxPixels, &picture, &error)) {
    case PICTURE_OK: break;
    case PICTURE_TOO_LARGE: return Fail(EXIT_TOO_LARGE, in.Shown, InOptionTerms(error));
    case PICTURE_NO_MEMORY: return Fail(EXIT_FAILED, in.Shown, error);
    default: return Fail(EXIT_INPUT, in.Shown, error);
  }
  *width = picture.Width;
  *height = picture.Height;
  WarnGrey(c, shownOut, kind, PictureHasColour(picture) && c.Settings.ColourSpace == 0);
  WarnAlpha(c, shownOut, kind, picture);
  WarnEpsOptions(c, shownOut, kind);
  WarnDrawingOptions(c, shownOut, from, kind);
  AskedColourSpace(c, shownOut, &picture);
  FitPicture(kind, &picture, BackgroundOf(c.Settings));
  if (kind == PICTURE_EPS) return SaveEps(c, shownOut, path, picture, TitleOf(in));
  PictureResult written = WritePicture(kind, path, picture, WriteSettingsOf(c.Settings), &error);
  if (written == PICTURE_OK) return EXIT_DONE;
  return Fail(written == PICTURE_NO_MEMORY ? EXIT_FAILED : EXIT_OUTPUT, shownOut, error);
}

// The model an EPS file's picture is written in: what --colorspace asks,
// else its own, 1-bit or CMYK, where the kind keeps it; else grey, or RGB
// for colour where the kind holds colour.
ColourModel ModelFor(Conversion& c, const std::string& shownOut, PictureKind kind, const qveps_info& info,
                     bool colour) {
  int asked = c.Settings.ColourSpace;
  if (asked != 0 && KeepsModel(kind, ColourModel(asked - 1))) return ColourModel(asked - 1);
  if (asked != 0)
    c.Warnings.Add("option_ignored", shownOut,
                   std::string("--colorspace does not apply: a ") + LabelOf(kind) + " holds no " +
                       (asked - 1 == MODEL_CMYK  ? "CMYK"
                        : asked - 1 == MODEL_RGB ? "RGB"
                                                 : "grey"));
  std::string model = info.color_model != nullptr ? info.color_model : "";
  if (model == "cmyk" && info.bits_per_pixel == 32 && KeepsModel(kind, MODEL_CMYK)) return MODEL_CMYK;
  if (model == "bilevel" && KeepsModel(kind, MODEL_BILEVEL)) return MODEL_BILEVEL;
  return WrittenInColour(kind, colour) ? MODEL_RGB : MODEL_GREY;
}

// The library's format for the model's pixels (1-bit as grey bytes of 0 and
// 255), with alpha or without.
int FormatFor(ColourModel model, bool alpha) {
  if (model == MODEL_CMYK) return QVEPS_FMT_CMYK8;
  if (model == MODEL_RGB) return alpha ? QVEPS_FMT_RGBA8 : QVEPS_FMT_RGB8;
  return alpha ? QVEPS_FMT_GA8 : QVEPS_FMT_G8;
}

// Whether PostScript is drawn with what it leaves unpainted transparent:
// kept where the kind holds alpha, or laid on a background of a colour.
bool DrawnTransparent(Conversion& c, const std::string& shownOut, PictureKind kind) {
  const Options& o = c.Settings;
  if (o.ColourSpace == MODEL_CMYK + 1) return false;  // inks have no alpha
  bool coloured = o.Background >= 0 && o.Background != 0xFFFFFF;
  if (o.Transparent && !KeepsAlpha(kind))
    c.Warnings.Add("alpha_composed", shownOut,
                   std::string("the transparent background is laid on white (") +
                       (kind == PICTURE_EPS ? "an EPS" : std::string("a ") + LabelOf(kind)) +
                       " holds no transparency)");
  return (o.Transparent && KeepsAlpha(kind)) || coloured;
}

// The loaded picture, whole, in the format.
int DecodeWhole(Conversion& c, const Input& in, int format, Picture* picture) {
  size_t size = 0;
  int status = qveps_decoded_image_size(c.Lib.Ctx, format, &size);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  try {
    picture->Pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return Fail(EXIT_FAILED, in.Shown, "out of memory for the picture");
  }
  status = qveps_decode_image(c.Lib.Ctx, picture->Pixels.data(), size, format, 0);
  return status == QVEPS_OK ? EXIT_DONE : LibraryFailure(c, in.Shown, status);
}

// Row by row, straight from the loaded picture to the file.
int WriteRowsOfEps(Conversion& c, const Input& in, const std::string& shownOut, const std::string& path,
                   PictureKind kind, const PictureRows& shape, int format) {
  qveps_ctx* ctx = c.Lib.Ctx;
  int status = qveps_decode_image(ctx, nullptr, 0, format, QVEPS_DECODE_PROGRESSIVE);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  std::vector<uint8_t> row(size_t(shape.Width) * size_t(shape.Channels));
  PictureRows rows = shape;
  rows.Row = [ctx, &row](int32_t) {
    return qveps_decode_row(ctx, row.data(), row.size()) == QVEPS_OK ? row.data() : nullptr;
  };
  std::string error;
  PictureResult written = WritePictureRows(kind, path, rows, WriteSettingsOf(c.Settings), &error);
  return written == PICTURE_OK ? EXIT_DONE : Fail(EXIT_OUTPUT, shownOut, error);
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
  // Inks where the kind keeps them and the file is drawn in them (or they
  // are asked); a transparent page has none.
  bool transparent = DrawnTransparent(c, shownOut, kind);
  int asked = c.Settings.ColourSpace;
  int inks = asked == MODEL_CMYK + 1 ? 1 : asked == 0 && !transparent && KeepsModel(kind, MODEL_CMYK) ? 2 : 0;
  qveps_set_option(ctx, QVEPS_TRANSPARENT, transparent);
  qveps_set_option(ctx, QVEPS_CMYK, uint64_t(inks));
  int status = qveps_open_file(ctx, in.Path.c_str());
  if (status == QVEPS_OK) status = qveps_describe(ctx, &info);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  *width = info.width;
  *height = info.height;
  {
    Progress progress(ctx, c.ShowProgress, "loading", in.Shown, info.width, info.height);
    status = qveps_decode_image(ctx, nullptr, 0, QVEPS_FMT_G8, QVEPS_DECODE_PROGRESSIVE);
  }
  int colour = 0, alpha = 0;
  if (status == QVEPS_OK) status = qveps_has_colour(ctx, &colour);
  if (status == QVEPS_OK) status = qveps_has_alpha(ctx, &alpha);
  if (status != QVEPS_OK) return LibraryFailure(c, in.Shown, status);
  if (c.Settings.ColourSpace == 0) WarnGrey(c, shownOut, kind, colour != 0);
  WarnEpsOptions(c, shownOut, kind);
  Picture picture;
  picture.Width = info.width;
  picture.Height = info.height;
  picture.Model = ModelFor(c, shownOut, kind, info, colour != 0);
  picture.Alpha = alpha != 0 && picture.Model != MODEL_CMYK && picture.Model != MODEL_BILEVEL;
  picture.Channels = ColourChannels(picture.Model) + (picture.Alpha ? 1 : 0);
  // The picture's pixels over its box, for the kinds that record it; the
  // filter's grey writer sizes every picture at 96.
  bool sized = kind != PICTURE_EPS || picture.Model != MODEL_GREY || AsksEpsWriter(c.Settings);
  picture.ResolutionX = info.has_resolution && sized ? info.resolution[0] : 0;
  picture.ResolutionY = info.has_resolution && sized ? info.resolution[1] : 0;
  int format = FormatFor(picture.Model, picture.Alpha);
  // Alpha kept as it is goes to the file row by row; alpha to be laid on
  // the background (asked, or where the kind keeps none) takes the whole
  // picture.
  bool keepAlpha = c.Settings.Transparent && KeepsAlpha(kind);
  if (WritesRows(kind) && (!picture.Alpha || keepAlpha)) {
    // The picture's shape; its rows come from the library.
    return WriteRowsOfEps(c, in, shownOut, path, kind, RowsOf(picture), format);
  }
  if (int code = DecodeWhole(c, in, format, &picture)) return code;
  uint32_t background = BackgroundOf(c.Settings);
  if (picture.Alpha && !keepAlpha)
    ComposeOnBackground(&picture, uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background));
  FitPicture(kind, &picture, background);
  if (kind == PICTURE_EPS) return SaveEps(c, shownOut, path, picture, TitleOf(in));
  std::string error;
  PictureResult written = WritePicture(kind, path, picture, WriteSettingsOf(c.Settings), &error);
  return written == PICTURE_OK ? EXIT_DONE : Fail(EXIT_OUTPUT, shownOut, error);
}

// An EPS file as PDF, written by the library's PostScript sibling.
int ConvertPdf(Conversion& c, const Input& in, PictureKind from, const std::string& shownOut, const std::string& path) {
  if (HostReads(from))
    return Fail(EXIT_FAILED, in.Shown,
                std::string("a PDF is made from EPS files only, and this is a ") + LabelOf(from) + " picture");
  if (const char* given = DrawingOptionGiven(c.Settings); given != nullptr && std::string(given) != "--page")
    c.Warnings.Add("option_ignored", shownOut,
                   std::string(given) + " does not apply: a PDF keeps the page's vectors at any size");
  PrivateTempDirectory();
  qveps_ctx* ctx = c.Lib.Ctx;
  int status = qveps_open_file(ctx, in.Path.c_str());
  if (status == QVEPS_OK) status = qveps_write_pdf(ctx, path.c_str());
  return status == QVEPS_OK ? EXIT_DONE : LibraryFailure(c, in.Shown, status);
}

int ConvertOne(Conversion& c, const std::string& inName, const std::string& outName, PictureKind kind,
               int32_t* widthOut, int32_t* heightOut) {
  const Options& options = c.Settings;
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
  int32_t width = 0, height = 0;
  bool eps = !HostReads(from);
  int code = kind == PICTURE_PDF ? ConvertPdf(c, in, from, shownOut, out.WritePath)
             : eps               ? ConvertEps(c, in, shownOut, out.WritePath, kind, &width, &height)
                                 : ConvertPicture(c, in, from, shownOut, out.WritePath, kind, &width, &height);
  if (eps) c.Warnings.Take(c.Lib.Ctx, in.Shown);
  // Under --strict a warning is the conversion's failure, and no output.
  if (code == EXIT_DONE && (code = SayWarnings(options, c.Warnings, &error)) != EXIT_DONE) Fail(code, in.Shown, error);
  if (code == EXIT_DONE && !CommitOutput(&out, &error)) code = Fail(EXIT_OUTPUT, shownOut, error);
  if (code != EXIT_DONE) AbandonOutput(&out);
  if (code == EXIT_DONE && options.Verbose && kind == PICTURE_PDF)
    std::fprintf(stderr, "qveps: %s: written to %s\n", in.Shown.c_str(), shownOut.c_str());
  else if (code == EXIT_DONE && options.Verbose)
    std::fprintf(stderr, "qveps: %s: written to %s, %d x %d\n", in.Shown.c_str(), shownOut.c_str(), width, height);
  *widthOut = width;
  *heightOut = height;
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
  line.Raw("warnings", WarningsJson(c.Warnings.Items));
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

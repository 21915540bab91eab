// The rows of the option table, in the order help lists them. A new option
// is a row here, its field in qveps_request and its use in the conversion;
// the command line, its help, Python's keywords and the checks of the docs
// follow from the row.
#include "option_table.h"

#include <cstring>

#include "picture.h"

namespace qveps {
namespace {

// The largest value of a numbered option that qveps_set_option also takes.
uint64_t Most(enum qveps_option option) {
  uint64_t low = 0, high = 0;
  qveps_option_range(option, &low, &high);
  return high;
}

std::string Words(const std::string& takes, const std::string& error) { return error.empty() ? "" : takes; }

std::string ApplyTo(const std::string& v, qveps_request* r) {
  r->To = KindFromFormatName(v);
  return r->To == PICTURE_UNKNOWN ? "takes " + FormatNames() : "";
}

std::string ApplyDensity(const std::string& v, qveps_request* r) {
  uint64_t most = Most(QVEPS_DENSITY);
  return SetDensity(v, double(most), &r->DensityX, &r->DensityY).empty()
             ? ""
             : "takes pixels per inch above 0 and up to " + std::to_string(most) +
                   ", one for both axes (300) or one each (300x150)";
}

std::string ApplySide(const std::string& v, uint32_t* side) {
  uint64_t n = 0;
  std::string error = SetCount(v, 1, Most(QVEPS_WIDTH), &n);
  *side = uint32_t(n);
  return Words("takes pixels from 1 to " + std::to_string(Most(QVEPS_WIDTH)), error);
}

std::string ApplyWidth(const std::string& v, qveps_request* r) { return ApplySide(v, &r->Width); }
std::string ApplyHeight(const std::string& v, qveps_request* r) { return ApplySide(v, &r->Height); }

std::string ApplyFit(const std::string& v, qveps_request* r) {
  if (!SetBox(v, Most(QVEPS_WIDTH), &r->Width, &r->Height).empty())
    return "takes WxH, a box of pixels from 1 to " + std::to_string(Most(QVEPS_WIDTH)) + " a side (800x600)";
  r->Fit = true;
  return "";
}

std::string ApplyAntiAlias(const std::string& v, qveps_request* r) {
  r->AntiAlias = v == "1" ? 1 : v == "2" ? 2 : v == "4" ? 4 : 0;
  return r->AntiAlias == 0 ? "takes 1 (none), 2 or 4 bits" : "";
}

std::string ApplyPage(const std::string& v, qveps_request* r) {
  uint64_t n = 0;
  std::string error = SetCount(v, 1, Most(QVEPS_PAGE), &n);
  r->Page = uint32_t(n);
  return Words("takes a page number from 1", error);
}

std::string ApplyColourSpace(const std::string& v, qveps_request* r) {
  r->ColourSpace = v == "gray" || v == "grey" ? MODEL_GREY + 1
                   : v == "rgb"               ? MODEL_RGB + 1
                   : v == "cmyk"              ? MODEL_CMYK + 1
                                              : 0;
  return r->ColourSpace == 0 ? "takes gray, rgb or cmyk" : "";
}

std::string ApplyBackground(const std::string& v, qveps_request* r) {
  r->Transparent = v == "none";
  if (r->Transparent) {
    r->Background = -1;
    return "";
  }
  return ParseColour(v, &r->Background) ? "" : "takes none, white, black, #RRGGBB or #RGB";
}

std::string ApplyMaxPixels(const std::string& v, qveps_request* r) {
  return Words("takes a positive pixel count", SetCount(v, 1, Most(QVEPS_MAX_PIXELS), &r->MaxPixels));
}

std::string ApplyTimeLimit(const std::string& v, qveps_request* r) {
  uint64_t n = 0, most = Most(QVEPS_TIME_LIMIT);
  std::string error = SetCount(v, 1, most, &n);
  r->TimeLimit = uint32_t(n);
  return Words("takes seconds from 1 to " + std::to_string(most), error);
}

std::string ApplyReadBufferSize(const std::string& v, qveps_request* r) {
  uint64_t n = 0, most = Most(QVEPS_READ_BUFFER_SIZE);
  std::string error = SetCount(v, 1, most, &n);
  r->ReadBufferSize = uint32_t(n);
  return Words("takes a byte count from 1 to " + std::to_string(most), error);
}

// A setting of a few values (a level, a quality) into an int.
std::string Setting(const std::string& v, int low, int high, const std::string& takes, int* setting) {
  uint64_t n = 0;
  if (!SetCount(v, uint64_t(low), uint64_t(high), &n).empty()) return takes;
  *setting = int(n);
  return "";
}

std::string ApplyPngLevel(const std::string& v, qveps_request* r) {
  return Setting(v, 0, 9, "takes a level from 0 to 9", &r->PngLevel);
}

std::string ApplyQuality(const std::string& v, qveps_request* r) {
  return Setting(v, 1, 100, "takes 1 to 100", &r->Quality);
}

std::string ApplyEpsLevel(const std::string& v, qveps_request* r) {
  return Setting(v, 1, 3, "takes 1 (hex samples), 2 (RunLength or LZW) or 3 (Flate)", &r->EpsLevel);
}

std::string ApplyPreview(const std::string& v, qveps_request* r) {
  r->Preview = v == "none" ? 0 : v == "tiff" ? int(QVEPS_PREVIEW_TIFF) : v == "epsi" ? int(QVEPS_PREVIEW_EPSI) : -1;
  return r->Preview < 0 ? "takes tiff, epsi or none" : "";
}

std::string ApplyPreviewDepth(const std::string& v, qveps_request* r) {
  r->PreviewDepth = v == "1" ? 1 : v == "8" ? 8 : 0;
  return r->PreviewDepth == 0 ? "takes 1 or 8 bits" : "";
}

std::string ApplyPdfActions(const std::string& v, qveps_request* r) {
  r->KeepPdfActions = v == "keep";
  return v == "keep" || v == "drop" ? "" : "takes drop or keep";
}

std::string ApplyTitle(const std::string& v, qveps_request* r) {
  r->Title = v;
  return v.size() > 1000 ? "takes a title of at most 1000 bytes" : "";
}

std::string ApplyPlugins(const std::string& v, qveps_request* r) {
  r->Plugins = v;
  return v.empty() ? "needs a directory" : "";
}

#define QV_FLAG(field)                                                       \
  [](const std::string& v, qveps_request* r) {                               \
    return SetFlag(v, &r->field).empty() ? std::string() : "takes no value"; \
  }

const KindSet kDrawn = kPictureKinds | KindBit(PICTURE_EPS);
const KindSet kNone = 0;

// clang-format off
const OptionRow kRows[] = {
  // name, -x, value, default, program's own, reader,
  //   outputs for EPS read, for pictures read, describing and decoding, the library's phrase,
  //   help
  {"to", 't', "FORMAT", nullptr, false, ApplyTo,
   kEveryKind, kEveryKind, false, "the kind asked for",
   "write OUT as {formats}, whatever its name"},
  {"output-dir", 'o', "DIR", nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "convert many files into DIR"},
  {"jobs", 'j', "N", nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "with -o: convert N files at a time (default: one per processor); info: describe N at a time (default: one); one "
   "failure does not stop the others"},
  {"json", 0, nullptr, nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "one JSON object per file and line (schema 1): info's facts; convert's outcome (on standard error when OUT is -)"},
  {"density", 0, "N|XxY", nullptr, false, ApplyDensity,
   kDrawn, KindBit(PICTURE_EPS), true, "the density asked for",
   "render PostScript at N pixels per inch (default: a raster EPS at its own pixels, anything else at 96); of EPS "
   "written, the pixels per inch that size it on the page (default: the input's own, else 96)"},
  {"width", 0, "W", nullptr, false, ApplyWidth,
   kDrawn, kNone, true, "the width asked for",
   "render EPS at W pixels wide (alone, it keeps the shape; with --height, exactly that size)"},
  {"height", 0, "H", nullptr, false, ApplyHeight,
   kDrawn, kNone, true, "the height asked for",
   "render EPS at H pixels high (alone, it keeps the shape; with --width, exactly that size)"},
  {"fit", 0, "WxH", nullptr, false, ApplyFit,
   kDrawn, kNone, true, "the box asked for",
   "render EPS at the largest size within W x H, its shape kept"},
  {"antialias", 0, "N", "4", false, ApplyAntiAlias,
   kDrawn, kNone, true, "the anti-aliasing asked for",
   "anti-alias PostScript's text and graphics with 1 (none), 2 or 4 bits (the default)"},
  {"page", 0, "N", "1", false, ApplyPage,
   kEveryKind, kNone, true, "the page asked for",
   "render page N of a PostScript file of several (default 1)"},
  {"colorspace", 0, "SPACE", nullptr, false, ApplyColourSpace,
   kDrawn | KindBit(PICTURE_PDF), kDrawn, true, "the colour space asked for",
   "write the picture in gray, rgb or cmyk (TIFF, JPEG, PAM and EPS hold CMYK), whatever it is drawn in; a PDF's "
   "colours and images are converted by Ghostscript"},
  {"max-pixels", 0, "N", "268435456", false, ApplyMaxPixels,
   kEveryKind, kEveryKind, true, nullptr,
   "refuse pictures of more than N pixels (default 268435456)"},
  {"time-limit", 0, "SECONDS", "15", false, ApplyTimeLimit,
   kEveryKind, kEveryKind, true, nullptr,
   "let Ghostscript run at most this long on one file (default 15)"},
  {"require-isolation", 0, nullptr, nullptr, false, QV_FLAG(RequireIsolation),
   kEveryKind, kEveryKind, true, nullptr,
   "run Ghostscript only isolated by bubblewrap; refuse otherwise"},
  {"skip-postscript", 0, nullptr, nullptr, false, QV_FLAG(SkipPostScript),
   kEveryKind, kEveryKind, true, "skipping PostScript",
   "never run Ghostscript: binary EPS files are read from their previews, and no PDF is written"},
  {"png-level", 0, "N", nullptr, false, ApplyPngLevel,
   KindBit(PICTURE_PNG), KindBit(PICTURE_PNG), false, "the PNG level asked for",
   "compress PNG output at zlib level N, 0 (none) to 9 (smallest); default: fast settings chosen by content"},
  {"quality", 0, "N", "90", false, ApplyQuality,
   KindBit(PICTURE_JPEG) | KindBit(PICTURE_WEBP), KindBit(PICTURE_JPEG) | KindBit(PICTURE_WEBP), false, "the quality asked for",
   "JPEG and photographic WebP output at quality N, 1 to 100 (default 90); drawn pictures become lossless WebP"},
  {"eps-level", 0, "N", "1", false, ApplyEpsLevel,
   KindBit(PICTURE_EPS), KindBit(PICTURE_EPS), false, "the EPS level asked for",
   "write EPS at PostScript level 1 (hex samples, for the oldest printers; the default), 2 (RunLength or LZW) or 3 "
   "(Flate, the smallest); at 2 and 3 a picture of at most 256 colours goes as indexes where that is smaller, and a "
   "JPEG is embedded as it is where the level reads its coding"},
  {"preview", 0, "KIND", "none", false, ApplyPreview,
   KindBit(PICTURE_EPS), KindBit(PICTURE_EPS), false, "the preview asked for",
   "write EPS with a preview for page-layout programs: tiff (a binary EPS), epsi, or none"},
  {"preview-depth", 0, "N", "1", false, ApplyPreviewDepth,
   KindBit(PICTURE_EPS), KindBit(PICTURE_EPS), false, "the preview depth asked for",
   "the bits a pixel of an EPSI preview: 1 (dithered, the default) or 8 (grey)"},
  {"title", 0, "TEXT", nullptr, false, ApplyTitle,
   KindBit(PICTURE_EPS), KindBit(PICTURE_EPS), false, "the title asked for",
   "the %%Title of EPS written (default: the input's name, else the output's)"},
  {"pdf-actions", 0, "drop|keep", "drop", false, ApplyPdfActions,
   KindBit(PICTURE_PDF), kNone, false, "the PDF actions asked for",
   "drop (the default) or keep the program's pdfmarks that would have a viewer start a program, run JavaScript or "
   "open a file the PDF holds (Launch, JavaScript, embedded files), with a warning of how many; a PDF that holds one "
   "all the same is refused; links (URI, GoTo) and other marks are kept"},
  {"background", 0, "COLOR", "white", false, ApplyBackground,
   kDrawn | KindBit(PICTURE_PDF), kDrawn, true, "the background asked for",
   "lay transparency, and what PostScript leaves unpainted, on COLOR: white (the default), black, #RRGGBB or #RGB; "
   "none keeps it transparent where OUT holds alpha (PNG, PAM, TIFF, WebP) (a grey picture written as EPS with none "
   "of the level, preview, background, density and title asked, and no resolution of its own, is the filter's own "
   "8-bit grey EPS); a PDF gets a rectangle of COLOR under its page only when one is asked"},
  {"read-buffer-size", 0, "N", "65536", false, ApplyReadBufferSize,
   kEveryKind, kEveryKind, true, nullptr,
   "bytes the filter reads at a time (default 65536)"},
  {"plugins", 0, "DIR", nullptr, false, ApplyPlugins,
   kEveryKind, kEveryKind, true, nullptr,
   "load the filter and its siblings from DIR"},
  {"quiet", 'q', nullptr, nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "no warnings, no progress and no batch summary, only errors"},
  {"strict", 0, nullptr, nullptr, false, QV_FLAG(Strict),
   kEveryKind, kEveryKind, true, "the strict setting",
   "a result that is not quite what was asked (a warning) fails its file instead"},
  {"verbose", 'v', nullptr, nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "a line for each file converted, and the filter's status code after every error"},
  {"help", 'h', nullptr, nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "this text"},
  {"version", 0, nullptr, nullptr, true, nullptr,
   kNone, kNone, false, nullptr,
   "the version, and how PostScript is rendered here"},
};
// clang-format on

#undef QV_FLAG

static_assert(sizeof kRows / sizeof kRows[0] <= 64, "a request marks each option given in one 64-bit word");

}  // namespace

KindSet KindsOf(KindSet set) {
  if ((set & kPictureKinds) == 0) return set;
  KindSet kinds = set & ~kPictureKinds;
  for (size_t i = 0; i < FormatCount(); ++i) {
    FormatFacts format = FormatAt(i);
    if (format.Written && format.Picture) kinds |= KindBit(format.Kind);
  }
  return kinds;
}

const OptionRow* OptionRows(size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kRows)
    if (name == row.Name) return &row;
  return nullptr;
}

size_t OptionIndex(const OptionRow* row) { return size_t(row - kRows); }

}  // namespace qveps

// Every run shares one list of base flags, so that the describing run, the
// render and the PDF cannot drift apart in how much the program is allowed.
#include "ghostscript_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <initializer_list>

#include "pdf_marks.h"
#include "qvpdf.h"

const char GHOSTSCRIPT_INPUT[] = "\x01input";

namespace {

// Every run: the program gets only what -dSAFER allows, runs to its end
// with no prompt and no pause between pages, and Ghostscript prints nothing
// of its own but its messages. No EPS handling: the page is ours, measured
// by the bounding-box device or sized and placed by the render, whatever
// the program's comments say.
const char* const kBaseFlags[] = {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS"};

// The PDF keeps what the program drew as it drew it: no page turned to
// suit its text; images at their own samples, compressed without loss
// (never made JPEG, never downsampled), JPEG data passed through as it
// came (where its colours are kept); every font embedded, subset. Every
// object is in the open, found by a classic cross-reference table (the
// PDF is read back for actions, and cannot be vouched for otherwise): a
// Ghostscript that would put them in object streams is told not to (one
// that never does takes the flags for names of no use).
const char* const kPdfFlags[] = {"-sDEVICE=pdfwrite",
                                 "-dWriteObjStms=false",
                                 "-dWriteXRefStm=false",
                                 "-dAutoRotatePages=/None",
                                 "-dDownsampleColorImages=false",
                                 "-dDownsampleGrayImages=false",
                                 "-dDownsampleMonoImages=false",
                                 "-dAutoFilterColorImages=false",
                                 "-dAutoFilterGrayImages=false",
                                 "-dColorImageFilter=/FlateEncode",
                                 "-dGrayImageFilter=/FlateEncode",
                                 "-dPassThroughJPEGImages=true",
                                 "-dPassThroughJPXImages=true",
                                 "-dEmbedAllFonts=true",
                                 "-dSubsetFonts=true"};

// An argument, and where it is a flag the same for the class; `own`: what
// the class has instead, the run's value being set by Setup.
void Add(GhostscriptCommand* command, const char* arg, const char* own = nullptr) {
  if (command->Count >= int(GHOSTSCRIPT_MAX_ARGS) - 1) return;
  command->Args[command->Count++] = arg;
  command->Args[command->Count] = nullptr;
  if (strcmp(arg, "-c") == 0 || strcmp(arg, "-f") == 0) command->InProgram = true;
  if (command->InProgram) return;
  command->ClassArgs[command->ClassCount++] = own != nullptr ? own : arg;
  command->ClassArgs[command->ClassCount] = nullptr;
}

// Text formatted into the command's own storage.
__attribute__((format(printf, 2, 3))) const char* Formatted(GhostscriptCommand* command, const char* format, ...) {
  if (command->FormattedCount >= int(GHOSTSCRIPT_FORMATTED_ARGS)) return "";
  char* text = command->Formatted[command->FormattedCount++];
  va_list args;
  va_start(args, format);
  vsnprintf(text, GHOSTSCRIPT_FORMATTED_CHARS, format, args);
  va_end(args);
  return text;
}

void Begin(GhostscriptCommand* command) {
  command->Count = 0;
  command->ClassCount = 0;
  command->InProgram = false;
  command->Setup[0] = 0;
  command->Warm = true;
  command->PageWidth = command->PageHeight = 0;
  command->FormattedCount = 0;
  for (const char* flag : kBaseFlags) Add(command, flag);
}

// Only the asked page is written, to standard output; what the program
// prints goes to standard error with the messages.
void AddPageOutput(GhostscriptCommand* command, int32_t pageNumber) {
  if (pageNumber > 1) Add(command, Formatted(command, "-dFirstPage=%d", int(pageNumber)));
  Add(command, Formatted(command, "-dLastPage=%d", int(pageNumber > 1 ? pageNumber : 1)));
  for (const char* arg : {"-sOutputFile=%stdout", "-sstdout=%stderr"}) Add(command, arg);
}

// The program between our PostScript before and after it.
void AddProgram(GhostscriptCommand* command, const char* before, const char* after) {
  for (const char* arg : {"-c", before, "-f", static_cast<const char*>(GHOSTSCRIPT_INPUT), "-c", after})
    Add(command, arg);
}

// Ghostscript cannot set its halftone up at a device resolution of a pixel
// or two per inch: a page drawn coarser than this is drawn at this, its user
// space scaled down onto the same pixels.
const double kMinDeviceResolution = 16;

double DeviceResolution(double resolution) {
  return resolution < kMinDeviceResolution ? kMinDeviceResolution : resolution;
}

// The page's size and origin are ours and fixed. The page device's Install
// moves the origin (and scales a coarse page): it runs again whenever the
// program sets the page device itself, which resets the matrix. The
// showpage after the program gives a page also to a program that never
// shows one.
// `before`: PostScript of the run's own before that.
const char* PlacingInstall(GhostscriptCommand* command, const PageGeometry* page, double xScale, double yScale,
                           const char* before) {
  return xScale == 1 && yScale == 1
             ? Formatted(command, "%s<< /Install { %.6f %.6f translate } bind >> setpagedevice", before, -page->Left,
                         -page->Bottom)
             : Formatted(command, "%s<< /Install { %.9g %.9g scale %.6f %.6f translate } bind >> setpagedevice", before,
                         xScale, yScale, -page->Left, -page->Bottom);
}

void AddPlacedProgram(GhostscriptCommand* command, const PageGeometry* page, double xScale, double yScale,
                      const char* before = "") {
  AddProgram(command, PlacingInstall(command, page, xScale, yScale, before), "showpage");
}

const char* DeviceFor(int32_t pixels) {
  switch (pixels) {
    case PAGE_PIXELS_TRANSPARENT: return "-sDEVICE=pngalpha";
    case PAGE_PIXELS_CMYK: return "-sDEVICE=pamcmyk32";
    default: return "-sDEVICE=ppmraw";
  }
}

}  // namespace

void DescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue, bool measureMarks) {
  Begin(command);
  Add(command, measureMarks ? "-sDEVICE=bbox" : "-sDEVICE=nullpage");
  AddProgram(command, prolog, epilogue);
}

namespace {

// The render's device and its settings: text and graphics anti-aliased as
// asked; images keep their samples unless the page is a raster drawn at a
// size not its own.
//
// A warm run gives the device its page as -g and -r do at the start: the
// size and resolution past FIXEDMEDIA and FIXEDRESOLUTION (userdict's
// values shadow systemdict's while the page is set, then are gone), its
// only medium that size, and the screen the start chooses for the
// resolution.
void AddDrawing(GhostscriptCommand* command, const PageGeometry* page, const PageRequest* request) {
  Add(command, "-dFIXEDMEDIA");
  Add(command, Formatted(command, "-dTextAlphaBits=%d", int(request->AlphaBits)), "-dTextAlphaBits=4");
  Add(command, Formatted(command, "-dGraphicsAlphaBits=%d", int(request->AlphaBits)), "-dGraphicsAlphaBits=4");
  Add(command, page->Interpolate ? "-dDOINTERPOLATE" : "-dNOINTERPOLATE");
  Add(command, DeviceFor(request->Pixels));
  double x = DeviceResolution(page->XResolution), y = DeviceResolution(page->YResolution);
  Add(command, Formatted(command, "-g%dx%d", page->Width, page->Height), "-g1x1");
  Add(command, Formatted(command, "-r%.6fx%.6f", x, y), "-r72x72");
  double width = page->Width * 72.0 / x, height = page->Height * 72.0 / y;
  snprintf(command->Setup, sizeof command->Setup,
           "userdict /FIXEDMEDIA false put userdict /FIXEDRESOLUTION false put "
           "<< /PageSize [%.9g %.9g] /HWResolution [%.6f %.6f] /InputAttributes << 0 << /PageSize [%.9g %.9g] >> >> "
           "/TextAlphaBits %d /GraphicsAlphaBits %d >> setpagedevice "
           "userdict /FIXEDMEDIA undef userdict /FIXEDRESOLUTION undef .setdefaultscreen",
           width, height, x, y, width, height, int(request->AlphaBits), int(request->AlphaBits));
  command->PageWidth = page->Width;
  command->PageHeight = page->Height;
}

}  // namespace

void RenderingCommand(GhostscriptCommand* command, const PageGeometry* page, const PageRequest* request) {
  Begin(command);
  AddDrawing(command, page, request);
  AddPageOutput(command, request->Page);
  double x = DeviceResolution(page->XResolution), y = DeviceResolution(page->YResolution);
  AddPlacedProgram(command, page, page->XResolution / x, page->YResolution / y);
}

void DrawingDescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue,
                              const PageGeometry* page, const PageRequest* request) {
  Begin(command);
  AddDrawing(command, page, request);
  // No -dLastPage: the pages the program shows must be counted as it shows them.
  for (const char* arg : {"-sOutputFile=%stdout", "-sstdout=%stderr"}) Add(command, arg);
  double x = DeviceResolution(page->XResolution), y = DeviceResolution(page->YResolution);
  Add(command, "-c");
  Add(command, PlacingInstall(command, page, page->XResolution / x, page->YResolution / y, ""));
  AddProgram(command, prolog, epilogue);
}

namespace {

// Colours as the program gave them, or every one converted to one model
// (images and shadings too) by pdfwrite.
void AddPdfColours(GhostscriptCommand* command, int32_t colours) {
  switch (colours) {
    case QVPDF_COLOURS_GREY:
      for (const char* flag : {"-sColorConversionStrategy=Gray", "-dProcessColorModel=/DeviceGray"}) Add(command, flag);
      return;
    case QVPDF_COLOURS_RGB:
      for (const char* flag : {"-sColorConversionStrategy=RGB", "-dProcessColorModel=/DeviceRGB"}) Add(command, flag);
      return;
    case QVPDF_COLOURS_CMYK:
      for (const char* flag : {"-sColorConversionStrategy=CMYK", "-dProcessColorModel=/DeviceCMYK"}) Add(command, flag);
      return;
    default: Add(command, "-sColorConversionStrategy=LeaveColorUnchanged");
  }
}

// The background is painted as each page begins, after the origin is
// placed and before the program paints: the whole page, whatever the
// program's own clip.
void AddPdfBackground(GhostscriptCommand* command, const PdfRequest& pdf) {
  if (!pdf.Background) return;
  double r = double(pdf.BackgroundRgb >> 16 & 0xFF) / 255, g = double(pdf.BackgroundRgb >> 8 & 0xFF) / 255,
         b = double(pdf.BackgroundRgb & 0xFF) / 255;
  Add(command, "-c");
  Add(command,
      Formatted(command,
                "<< /BeginPage { pop gsave initclip clippath %.4f %.4f %.4f setrgbcolor fill grestore } bind >> "
                "setpagedevice",
                r, g, b));
}

// Where the PDF drops actions, the program runs after the filter that
// drops its marks (pdf_marks.h). Ghostscript leaves systemdict writable for
// it, and it alone: it runs before the program's first byte is read and
// makes systemdict read-only as it ends (an error of its own ends the run).
// Nothing of a command beyond its room is added, so a command without the
// filter never reaches the program either.
void AddMarkFilter(GhostscriptCommand* command, const PdfRequest& pdf) {
  if (pdf.KeepActions || command->FormattedCount >= int(GHOSTSCRIPT_FORMATTED_ARGS)) return;
  char* names = command->Formatted[command->FormattedCount++];
  if (!PdfActionNames(names, GHOSTSCRIPT_FORMATTED_CHARS)) names[0] = 0;
  for (const char* arg : {"-dWRITESYSTEMDICT", "-c", static_cast<const char*>(names)}) Add(command, arg);
  for (size_t i = 0; i < PDF_MARK_FILTER_PARTS; ++i) Add(command, PDF_MARK_FILTER[i]);
}

}  // namespace

void PdfCommand(GhostscriptCommand* command, const PageGeometry* page, int32_t pageNumber, const PdfRequest& pdf) {
  Begin(command);
  command->Warm = false;
  Add(command, "-dFIXEDMEDIA");
  Add(command, Formatted(command, "-dDEVICEWIDTHPOINTS=%.6f", page->WidthPoints));
  Add(command, Formatted(command, "-dDEVICEHEIGHTPOINTS=%.6f", page->HeightPoints));
  for (const char* flag : kPdfFlags) Add(command, flag);
  AddPdfColours(command, pdf.Colours);
  AddPageOutput(command, pageNumber);
  AddMarkFilter(command, pdf);
  AddPdfBackground(command, pdf);
  // pdfwrite's own list of fonts it never embeds (the base fonts) is emptied.
  AddPlacedProgram(command, page, 1, 1, "<< /NeverEmbed [ ] >> setdistillerparams ");
}

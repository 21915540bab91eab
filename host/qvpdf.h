/* qvpdf's own settings and report, for hosts that load it by name beside the
 * filter ("QVPDF.DLL" through the kernel's loader). The filter's records
 * carry neither; a host that never calls these gets the defaults. */
#ifndef QVPDF_H
#define QVPDF_H

#define QVPDF_SET_RESOLUTION_ENTRY "qvpdfSetResolution"
#define QVPDF_SET_TIME_LIMIT_ENTRY "qvpdfSetTimeLimit"
#define QVPDF_LAST_ERROR_ENTRY "qvpdfLastError"
#define QVPDF_SET_ISOLATION_ENTRY "qvpdfSetIsolation"
#define QVPDF_SET_INTERPRETER_ENTRY "qvpdfSetInterpreter"
#define QVPDF_SANDBOX_ENTRY "qvpdfSandbox"
#define QVPDF_ABORT_ENTRY "qvpdfAbort"
#define QVPDF_SET_MAX_PIXELS_ENTRY "qvpdfSetMaxPixels"
#define QVPDF_INTERPRETER_VERSION_ENTRY "qvpdfInterpreterVersion"
#define QVPDF_SET_RENDER_ENTRY "qvpdfSetRender"
#define QVPDF_WRITE_PDF_ENTRY "qvpdfWritePdf"
#define QVPDF_LAST_PAGE_COUNT_ENTRY "qvpdfLastPageCount"
#define QVPDF_LAST_DROPPED_ACTIONS_ENTRY "qvpdfLastDroppedActions"
#define QVPDF_PREPARE_ENTRY "qvpdfPrepare"
#define QVPDF_WARM_ENTRY "qvpdfWarm"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixels per inch for every page from now on; 0, the default, renders a
 * raster EPS at its own sample grid and everything else at 96. Values
 * outside 0..10000 are taken as 0. The same as XResolution and YResolution
 * of the render settings below, the others left as they are. */
typedef void (*QvpdfSetResolutionFn)(double pixelsPerInch);

/* How every page is rendered from now on; fltInfo describes what fltLoad
 * will deliver under the settings in force, so a host changes them only
 * between a file's load and the next file's description. Size is
 * sizeof(struct QvpdfRender) as the host was built with it: fields it does
 * not have keep their defaults (a zero field is its default too).
 *   XResolution, YResolution  pixels per inch of each axis (fractions too),
 *       one alone serves both; 0 on both: a raster EPS at its own sample
 *       grid, anything else at 96.
 *   Width, Height  pixels: one alone keeps the page's shape, both give
 *       exactly that size, and with Fit they are a box the page fits within
 *       with its shape kept (never less than 1 x 1). A size wins over a
 *       resolution. A raster at a size or resolution not its own has its
 *       samples smoothed.
 *   AntiAlias  bits of anti-aliasing of text and graphics: 1 (none), 2 or 4
 *       (the default).
 *   Page  which page of the program, from 1 (the default); a page past the
 *       last is refused, saying how many pages there are.
 *   Transparent  what the page does not paint is transparent: 32-bit pixels
 *       of colour in the host's order (blue, green, red, or red, green,
 *       blue) and then alpha (0 unpainted, 255 opaque; colour not
 *       premultiplied, white where unpainted).
 *   Cmyk  32-bit pixels of ink: cyan, magenta, yellow, black (0 no ink), in
 *       that order whatever the host's colour order.
 * Otherwise pixels are 24-bit colour in the host's order, or 8-bit grey for
 * a grey raster at its own grid. Every page is within the pixel limit
 * (qvpdfSetMaxPixels) or refused. What a PDF is made with (qvpdfWritePdf;
 * a render ignores these):
 *   PdfColours  0: the colours as the program paints them (the default);
 *       QVPDF_COLOURS_GREY, _RGB or _CMYK: every colour, image and shading
 *       converted to that model by Ghostscript.
 *   PdfBackground  0: nothing under the page, which stays unpainted where
 *       the program paints nothing (the default); else QVPDF_BACKGROUND
 *       with 0xRRGGBB: a rectangle of that colour the size of the page,
 *       under everything the program paints.
 *   PdfKeepActions  0: the program's pdfmarks of actions that make a viewer
 *       start a program, run JavaScript or hand out a file the PDF holds
 *       (Launch, JavaScript, embedded files) are dropped (the default),
 *       and a PDF that holds one all the same is refused; links (URI,
 *       GoTo) and every other mark are kept. 1: every mark is kept.
 * A null pointer sets every default back. 1 when the settings are taken; 0
 * when one cannot be honoured (a value out of range, Transparent with Cmyk,
 * a field this qvpdf does not know set): the settings stay as they were and
 * qvpdfLastError says why. */
struct QvpdfRender {
  unsigned Size;
  double XResolution, YResolution;
  int Width, Height, Fit;
  int AntiAlias;
  int Page;
  int Transparent;
  int Cmyk;
  int PdfColours;
  unsigned PdfBackground;
  int PdfKeepActions;
};
enum { QVPDF_COLOURS_GREY = 1, QVPDF_COLOURS_RGB = 2, QVPDF_COLOURS_CMYK = 3 };
#define QVPDF_BACKGROUND 0x1000000u
typedef int (*QvpdfSetRenderFn)(const struct QvpdfRender* render);

/* Writes the program in the file `program` (plain PostScript or a binary
 * EPS, whose PostScript section is taken) as a one-page PDF to the file
 * `pdf`, both UTF-8 names of this system: the page is the bounding box (or
 * what the program marks, where it has none), and the render settings' Page
 * says which page of the program; vectors and text stay vectors, fonts are
 * embedded, images keep their own samples without lossy compression (JPEG
 * data is passed through as it came). Ghostscript runs in the same sandbox
 * and under the same limits as for a render. `pdf` is created or truncated
 * and written; on a failure what it holds is no PDF and the host removes
 * it. STATUS_SUCCESS (1), or a failure status of qvhost.h with the reason
 * in qvpdfLastError. */
typedef int (*QvpdfWritePdfFn)(const char* program, const char* pdf);

/* How many pages the program of this thread's last fltInfo, fltLoad or
 * qvpdfWritePdf showed, as a describing run of Ghostscript counted them;
 * such a run is made where the comments give no bounding box, where an
 * image must be measured, or when a page past the first is asked for. -1
 * when no run counted them (the DSC %%Pages comment may say). */
typedef int (*QvpdfLastPageCountFn)(void);

/* What the files to come need, readied ahead of the first: `loads` 1 when
 * fltLoad follows fltInfo (a describing run may then draw the page on its
 * way, for the load to take), 0 when only descriptions follow (a describing
 * run then draws nothing). Where runs are forked from the warm interpreter
 * (qvpdfWarm), it is started, and in it what the render settings in force
 * will run, while the host goes on. A host that forks workers calls it
 * before it forks, so that they share one. Optional: a host that never
 * calls it gets loads 1, and the warm interpreter is started by the first
 * run. */
typedef void (*QvpdfPrepareFn)(int loads);
/* Whether runs of Ghostscript are forked from one warm start of each kind
 * (1) or each starts Ghostscript (0), and in words: "each kind of run
 * forked from one warm start", or "each run starts Ghostscript: " and why
 * (no warm interpreter beside qvpdf, no isolation, a kernel without the
 * confinement its children need). */
typedef int (*QvpdfWarmFn)(const char** words);
/* Seconds one run of Ghostscript may take, of wall-clock and of processor
 * time, from now on; a value outside 1..3600 sets the default, 15, back. */
typedef void (*QvpdfSetTimeLimitFn)(int seconds);

/* Whether Ghostscript runs isolated by bubblewrap: 0 where it can (the
 * default), 1 always (a file is refused where it cannot), 2 never. */
typedef void (*QvpdfSetIsolationFn)(int isolation);
enum { QVPDF_ISOLATE_WHERE_POSSIBLE = 0, QVPDF_ISOLATE_ALWAYS = 1, QVPDF_ISOLATE_NEVER = 2 };

/* The Ghostscript program to run (an absolute path); null, the default,
 * is the one found when qvpdf was built. PATH is never searched. */
typedef void (*QvpdfSetInterpreterFn)(const char* path);

/* How Ghostscript will run, in words: "isolated by bubblewrap", or
 * "contained: ..." with the reason bubblewrap is not used. */
typedef const char* (*QvpdfSandboxFn)(void);

/* The most pixels a page may have, from now on: 2^26 by default; more than
 * 2^30 is taken as 2^30, and 0 sets the default back. */
typedef void (*QvpdfSetMaxPixelsFn)(unsigned long long pixels);

/* Stops every Ghostscript running now and waits for it; safe to call from
 * a signal handler, before the host removes its temporary files. */
typedef void (*QvpdfAbortFn)(void);

/* The version of the Ghostscript qvpdf runs ("10.00.0"), asked of it once;
 * "" when it is not there or cannot tell. */
typedef const char* (*QvpdfInterpreterVersionFn)(void);

/* Why this thread's last fltInfo, fltLoad, qvpdfSetRender or qvpdfWritePdf
 * of qvpdf failed, in words ("" when it did not). Valid until the thread's
 * next call. */
typedef const char* (*QvpdfLastErrorFn)(void);

/* How many of the program's marks this thread's last qvpdfWritePdf
 * dropped (PdfKeepActions 0); 0 when it dropped none or failed. */
typedef int (*QvpdfLastDroppedActionsFn)(void);

#ifdef __cplusplus
}
#endif

#endif

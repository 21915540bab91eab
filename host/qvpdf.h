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

#ifdef __cplusplus
extern "C" {
#endif

/* Pixels per inch for every page from now on; 0, the default, renders a
 * raster EPS at its own sample grid and everything else at 96. Values
 * outside 0..10000 are taken as 0. */
typedef void (*QvpdfSetResolutionFn)(double pixelsPerInch);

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

/* Why this thread's last fltInfo or fltLoad of qvpdf failed, in words ("" when
 * it did not). Valid until the thread's next call. */
typedef const char* (*QvpdfLastErrorFn)(void);

#ifdef __cplusplus
}
#endif

#endif

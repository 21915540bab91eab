/* qvpdf's own settings and report, for hosts that load it by name beside the
 * filter ("QVPDF.DLL" through the kernel's loader). The filter's records
 * carry neither; a host that never calls these gets the defaults. */
#ifndef QVPDF_H
#define QVPDF_H

#define QVPDF_SET_RESOLUTION_ENTRY "qvpdfSetResolution"
#define QVPDF_SET_TIME_LIMIT_ENTRY "qvpdfSetTimeLimit"
#define QVPDF_LAST_ERROR_ENTRY "qvpdfLastError"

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

/* Why this thread's last fltInfo or fltLoad of qvpdf failed, in words ("" when
 * it did not). Valid until the thread's next call. */
typedef const char* (*QvpdfLastErrorFn)(void);

#ifdef __cplusplus
}
#endif

#endif

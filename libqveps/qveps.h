/* libqveps: Encapsulated PostScript files described, read and written through
 * the qveps filter, as one small C library.
 *
 * A context holds one file at a time and the options it is read with:
 *
 *     qveps_ctx* ctx = qveps_ctx_new();
 *     struct qveps_info info;
 *     if (qveps_open_file(ctx, "figure.eps") == QVEPS_OK && qveps_describe(ctx, &info) == QVEPS_OK) {
 *       size_t size = 0;
 *       qveps_decoded_image_size(ctx, QVEPS_FMT_G8, &size);
 *       unsigned char* grey = malloc(size);
 *       if (qveps_decode_image(ctx, grey, size, QVEPS_FMT_G8, 0) == QVEPS_OK) use(grey, info.width, info.height);
 *     } else {
 *       fprintf(stderr, "figure.eps: %s\n", qveps_last_error(ctx));
 *     }
 *     qveps_ctx_free(ctx);
 *
 * The filter is loaded at run time by its name from the plug-in directory,
 * as every host loads it, and PostScript is rendered by its sibling in a
 * sandboxed Ghostscript.
 *
 * Threads: contexts may be used from any thread, each by one thread at a
 * time. The filter, its siblings and the kernel under them keep state for
 * the whole process (while a binary file's section is read, the kernel's
 * file callbacks are swapped for everyone), so the library lets one call
 * into the filter run at a time: loads of different contexts from several
 * threads are safe and take turns. The plug-in directory is one for the
 * process.
 *
 * Every function returns a status (QVEPS_OK, 0, or one of the errors below)
 * unless it says otherwise; qveps_last_error then tells why in words.
 * Strings the library hands out stay valid until the context's next open,
 * or its end. The header is C99 and C++. */
#ifndef QVEPS_H
#define QVEPS_H

#include <stddef.h>
#include <stdint.h>

#define QVEPS_VERSION_MAJOR 0
#define QVEPS_VERSION_MINOR 1
#define QVEPS_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(QVEPS_BUILD)
#define QVEPS_API __declspec(dllexport)
#else
#define QVEPS_API __declspec(dllimport)
#endif
#else
#define QVEPS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qveps_ctx qveps_ctx;

enum qveps_status {
  QVEPS_OK = 0,
  QVEPS_EINVAL = 1,    /* an argument the call cannot take */
  QVEPS_ENOMEM = 2,    /* out of memory */
  QVEPS_ENOFILTER = 3, /* the filter library cannot be loaded from the plug-in directory */
  QVEPS_ENOFILE = 4,   /* no file is open */
  QVEPS_EREAD = 5,     /* the file cannot be opened or read */
  QVEPS_EFORMAT = 6,   /* not an EPS file the filter and its siblings can describe */
  QVEPS_ESIBLING = 7,  /* a sibling filter (or Ghostscript) the file needs is missing */
  QVEPS_ETOOLARGE = 8, /* more pixels than QVEPS_MAX_PIXELS allows */
  QVEPS_EDECODE = 9,   /* the file was described but could not be loaded */
  QVEPS_EWRITE = 10,   /* the output cannot be created or written whole */
  QVEPS_EENCODE = 11,  /* the filter could not save the picture */
  QVEPS_EOI = 12       /* qveps_decode_row: every row has been read */
};

/* The status in words ("out of memory"); never null. */
QVEPS_API const char* qveps_strerror(int status);
/* The status's name without its prefix ("OK", "EFORMAT"); "" for a number
 * that is no status. */
QVEPS_API const char* qveps_status_name(int status);

/* Why the context's last call failed, in words a user can act on ("not an
 * EPS file: it is a PNG picture"); "" when it did not. Never null. */
QVEPS_API const char* qveps_last_error(const qveps_ctx* ctx);

/* What kind of trouble a failure was, by number and by the name scripts
 * read it by (the JSON lines' "error_kind"); the names never change. */
enum qveps_error_kinds {
  QVEPS_ERROR_NONE = 0,                /* "": the last call succeeded */
  QVEPS_ERROR_NOT_EPS = 1,             /* "not_eps": no EPS file (nor picture) at all */
  QVEPS_ERROR_DAMAGED = 2,             /* "damaged": a file cut short or wrong */
  QVEPS_ERROR_NEEDS_INTERPRETER = 3,   /* "needs_interpreter": only Ghostscript draws it, and
                                          skip-postscript forbids it */
  QVEPS_ERROR_MISSING_INTERPRETER = 4, /* "missing_interpreter": Ghostscript is not installed */
  QVEPS_ERROR_INTERPRETER_ERROR = 5,   /* "interpreter_error": it stopped at an error in the program */
  QVEPS_ERROR_TIME_LIMIT = 6,          /* "time_limit": it ran past its time limit */
  QVEPS_ERROR_TOO_LARGE = 7,           /* "too_large": more pixels than the limit allows */
  QVEPS_ERROR_MISSING_SIBLING = 8,     /* "missing_sibling": a sibling filter is not installed */
  QVEPS_ERROR_MISSING_FILTER = 9,      /* "missing_filter": the filter cannot be loaded */
  QVEPS_ERROR_UNREADABLE = 10,         /* "unreadable": the input cannot be opened or read */
  QVEPS_ERROR_NOT_WRITTEN = 11,        /* "not_written": the output cannot be written whole */
  QVEPS_ERROR_NO_MEMORY = 12,          /* "no_memory" */
  QVEPS_ERROR_INVALID_ARGUMENT = 13,   /* "invalid_argument": a call or option the library cannot take */
  QVEPS_ERROR_FAILED = 14,             /* "failed": none of these */
  QVEPS_ERROR_WARNING = 15,            /* "warning": a result not quite as asked, refused as strict asks */
  QVEPS_ERROR_USAGE = 16               /* "usage": a command line the qveps program cannot read */
};
/* The kind's name ("not_eps"); "" for QVEPS_ERROR_NONE, null for a number
 * that is no kind. */
QVEPS_API const char* qveps_error_kind_name(int kind);
/* The kind of the context's last failure; QVEPS_ERROR_NONE when it
 * succeeded. */
QVEPS_API int qveps_error_kind_code(const qveps_ctx* ctx);
/* Its name; never null. */
QVEPS_API const char* qveps_error_kind(const qveps_ctx* ctx);

/* Warnings: what the calls since the context's last open, save or
 * conversion did that was not quite what was asked, though they succeeded.
 * Each has a kind, words and what it is said of: the file read or the file
 * written. */
enum qveps_warning_kinds {
  QVEPS_WARNING_PREVIEW_DRAWN = 1,   /* "preview_drawn": a picture drawn from a preview, not its PostScript */
  QVEPS_WARNING_PAGES_NOT_DRAWN = 2, /* "pages_not_drawn": one page of several drawn */
  QVEPS_WARNING_OPTION_IGNORED = 3,  /* "option_ignored": an option that could not apply */
  QVEPS_WARNING_MADE_GREY = 4,       /* "made_grey": colour made grey */
  QVEPS_WARNING_ALPHA_COMPOSED = 5,  /* "alpha_composed": transparency laid on a background */
  QVEPS_WARNING_TURNED = 6,          /* "turned": a picture stored turned (its orientation tag) read upright */
  QVEPS_WARNING_DROPPED = 7,         /* "dropped": a fault in the file read past, and what it held left out */
  QVEPS_WARNING_ACTIONS_DROPPED = 8  /* "actions_dropped": a PDF written without the program's actions */
};
enum qveps_warning_subject { QVEPS_SAID_OF_INPUT = 0, QVEPS_SAID_OF_OUTPUT = 1 };
/* The kind's name ("made_grey"); null for a number that is no kind. */
QVEPS_API const char* qveps_warning_kind_name(int kind);
QVEPS_API size_t qveps_warning_count(const qveps_ctx* ctx);
/* The warning in words, its kind's name, its kind's number and what it is
 * said of; null (0, -1) past the last. */
QVEPS_API const char* qveps_warning(const qveps_ctx* ctx, size_t index);
QVEPS_API const char* qveps_warning_kind(const qveps_ctx* ctx, size_t index);
QVEPS_API int qveps_warning_kind_code(const qveps_ctx* ctx, size_t index);
QVEPS_API int qveps_warning_subject(const qveps_ctx* ctx, size_t index);

/* The filter's own status code behind the last failure (its STATUS_*
 * numbers, 0 for a plain failure), or 1 when the failure was not the
 * filter's answer. */
QVEPS_API int32_t qveps_filter_status(const qveps_ctx* ctx);
/* A filter's status code as scripts read it: "failure", "file_read",
 * "tiff_filter_missing", ...; "sibling_error" for a code of a sibling's
 * own. Never null. */
QVEPS_API const char* qveps_filter_status_name(int32_t status);

/* The library's version, "0.1.0". */
QVEPS_API const char* qveps_version(void);

QVEPS_API qveps_ctx* qveps_ctx_new(void);
/* Closes the file and removes every temporary file the context made. */
QVEPS_API void qveps_ctx_free(qveps_ctx* ctx);

enum qveps_option {
  QVEPS_READ_BUFFER_SIZE = 1,  /* bytes the filter reads at a time: 1 .. 2^30 (65536) */
  QVEPS_SKIP_POSTSCRIPT = 2,   /* 1: never run Ghostscript; binary files come from their previews (0) */
  QVEPS_DENSITY = 3,           /* pixels per inch for rendered PostScript, 1 .. 10000; 0: a raster
                                  EPS at its own samples, anything else at 96 (0) */
  QVEPS_MAX_PIXELS = 4,        /* the most pixels a picture may have: 1 .. 2^62 (2^28) */
  QVEPS_TIME_LIMIT = 5,        /* seconds Ghostscript may run on one file, 1 .. 3600; 0: 15 (0) */
  QVEPS_REQUIRE_ISOLATION = 6, /* 1: run Ghostscript only isolated by bubblewrap (0) */
  QVEPS_WRITE_IN_PLACE = 7,    /* 0: a file the library writes is made under a name of its own and put in
                                  place whole, so that it is either the new file or as it was (0); 1: it is
                                  written under the name given, for a caller that has set it aside itself */
  /* The size a picture is delivered at, and how PostScript is drawn. A
   * size or density asked of a raster the filter decodes itself has it
   * drawn by Ghostscript at that size (its samples interpolated), or, where
   * Ghostscript may not run, scaled by the library; a preview likewise. */
  QVEPS_WIDTH = 8,        /* pixels wide, 1 .. 1000000; 0: as the density says (0) */
  QVEPS_HEIGHT = 9,       /* pixels high; with one of the two alone the picture keeps its shape (0) */
  QVEPS_FIT = 10,         /* 1: QVEPS_WIDTH x QVEPS_HEIGHT is a box the picture fits in, its shape kept (0) */
  QVEPS_ANTIALIAS = 11,   /* bits of anti-aliasing of PostScript's text and graphics: 1 (none), 2 or 4; 0: 4 */
  QVEPS_PAGE = 12,        /* the page of a PostScript program drawn, 1 .. 1000000; 0: the first */
  QVEPS_TRANSPARENT = 13, /* 1: what a PostScript page does not paint is transparent: QVEPS_FMT_RGBA8 and
                             QVEPS_FMT_GA8 give its alpha (0) */
  QVEPS_CMYK = 14         /* 1: PostScript is drawn in CMYK inks, which QVEPS_FMT_CMYK8 gives as they are; 2:
                             where the file says it is drawn in them (%ImageData of four components, or
                             %%DocumentProcessColors naming cyan, magenta or yellow) (0) */
};

QVEPS_API int qveps_set_option(qveps_ctx* ctx, enum qveps_option option, uint64_t value);
QVEPS_API int qveps_get_option(const qveps_ctx* ctx, enum qveps_option option, uint64_t* value);
/* The values qveps_set_option takes for the option, low to high, both
 * included (QVEPS_ANTIALIAS takes 0, 1, 2 and 4 of them); QVEPS_EINVAL for
 * no such option. */
QVEPS_API int qveps_option_range(enum qveps_option option, uint64_t* low, uint64_t* high);

/* Pixels per inch of each axis, fractions too (0 < x, y <= 10000), for
 * every page drawn and every picture scaled; y 0 is x; both 0 are the
 * default (QVEPS_DENSITY 0). QVEPS_DENSITY sets both to a whole number. */
QVEPS_API int qveps_set_density(qveps_ctx* ctx, double x, double y);
QVEPS_API int qveps_get_density(const qveps_ctx* ctx, double* x, double* y);

/* Where the filter and its siblings are loaded from, for the whole process
 * (null: the kernel's default, qveps/ beside the installed library). Takes
 * effect for filters not yet loaded: set it before the first open. */
QVEPS_API int qveps_set_plugin_dir(qveps_ctx* ctx, const char* directory);

/* Loads the filter now, rather than at the first call that needs it, so
 * that a program can name a broken installation once. */
QVEPS_API int qveps_load_filter(qveps_ctx* ctx);

/* Stops every Ghostscript the library is running, for any context, and
 * waits for it: safe in a signal handler, before the program removes its
 * temporary files. The calls that ran it fail. */
QVEPS_API void qveps_interrupt(void);

/* How Ghostscript runs here, in words ("isolated by bubblewrap", or
 * "contained: ..."), where it is isolated with how its runs start ("; each
 * kind of run forked from one warm start", or "; each run starts
 * Ghostscript: " and why), or "" when no PostScript sibling can be loaded.
 * A program that forks workers to convert many files asks it before it
 * forks: the warm interpreter is then started once, for all of them. */
QVEPS_API const char* qveps_postscript_mode(qveps_ctx* ctx);
/* The version of that Ghostscript ("10.00.0"), or "" when there is none. */
QVEPS_API const char* qveps_postscript_version(qveps_ctx* ctx);

/* Opens a file by name (any bytes the system takes). */
QVEPS_API int qveps_open_file(qveps_ctx* ctx, const char* path);
/* Opens bytes held in memory: they are copied into a temporary file of the
 * context's own (the filter reads files), removed at the next open or the
 * context's end. */
QVEPS_API int qveps_open_buffer(qveps_ctx* ctx, const void* data, size_t size);

/* The previews a file carries: a binary file's TIFF and WMF sections, an
 * EPSI bitmap in the comments. */
enum qveps_preview { QVEPS_PREVIEW_TIFF = 1, QVEPS_PREVIEW_WMF = 2, QVEPS_PREVIEW_EPSI = 4 };
/* A preview's name ("TIFF", "WMF", "EPSI") for one QVEPS_PREVIEW_* bit; null
 * for any other value. */
QVEPS_API const char* qveps_preview_name(unsigned preview);

/* What a file is, as `qveps info --json` tells it. */
struct qveps_info {
  int32_t format;                        /* 16 raster, 63 TIFF preview, 64 WMF preview, 300 PostScript */
  const char* format_name;               /* "EPS raster", "EPS TIFF preview", "EPS WMF preview", "EPS PostScript" */
  int32_t width, height, bits_per_pixel; /* the picture a load delivers */
  const char* color_model;               /* "bilevel", "grey", "palette", "rgb" or "cmyk" */
  uint64_t image_size;                   /* bytes of the decoded picture, rows padded to 4 bytes */
  const char* compression;               /* as the filter names it; "" for none */
  int has_bounding_box;                  /* the DSC box, in points (the high-resolution one wins) */
  double bounding_box[4];                /* left, bottom, right, top */
  int has_resolution;                    /* pixels per inch of the picture over that box */
  double resolution[2];                  /* x, y */
  const char* described_from;            /* "raster header", "PostScript program", "PostScript section",
                                            "TIFF preview", "WMF preview" */
  unsigned previews;                     /* the previews the file carries: QVEPS_PREVIEW_* bits */
};

QVEPS_API int qveps_describe(qveps_ctx* ctx, struct qveps_info* info);

/* What the file says of itself in its document comments, where it has them
 * ("" or the value given for none). Texts are as the file has them (not
 * always UTF-8), at most 127 bytes. The caller sets `size` to
 * sizeof(struct qveps_document): fields past it are not written, so that
 * the record may grow. */
struct qveps_document {
  size_t size;
  const char* creator;            /* %%Creator */
  const char* title;              /* %%Title */
  const char* creation_date;      /* %%CreationDate */
  const char* for_whom;           /* %%For */
  int language_level;             /* %%LanguageLevel; 0 for none */
  int pages;                      /* %%Pages; -1 for none */
  const char* document_data;      /* %%DocumentData: "Clean7Bit", "Clean8Bit", "Binary" */
  const char* source_color_model; /* what the file itself is drawn in, where it says (its raster or
                                     %ImageData): "bilevel", "grey", "rgb", "cmyk" */
  int page_count;                 /* the pages Ghostscript counted where it ran to describe the file
                                     (the comments may say otherwise); -1 where it did not */
  int page;                       /* the page drawn, from 1 */
};

QVEPS_API int qveps_describe_document(qveps_ctx* ctx, struct qveps_document* document);

/* The file's facts (qveps_describe's and qveps_describe_document's) as one
 * JSON object, with the keys and values of `qveps info --json`'s lines:
 * "format", "width", "height", "bits_per_pixel", "color_model",
 * "image_size", "compression", "bounding_box", "resolution",
 * "described_from", "previews", "source_color_model", "creator", "title",
 * "creation_date", "for", "language_level", "pages", "document_data". Valid
 * until the next call on the context; null when the file cannot be
 * described (qveps_last_error says why). */
QVEPS_API const char* qveps_describe_json(qveps_ctx* ctx);

enum qveps_format {
  QVEPS_FMT_G8 = 1,    /* one byte a pixel, grey (the luma of colours) */
  QVEPS_FMT_RGB8 = 2,  /* three bytes a pixel: red, green, blue */
  QVEPS_FMT_RAW = 3,   /* the picture's own pixels, bits_per_pixel each, rows packed to whole
                          bytes: 1, 4 and 8 bits index the palette (qveps_get_palette) or are grey
                          levels where there is none; 16 bits grey in the machine's byte order;
                          24 bits red, green, blue; 32 bits cyan, magenta, yellow, black for
                          colour model "cmyk", else red, green, blue and a spare byte */
  QVEPS_FMT_G1 = 4,    /* one bit a pixel, the first pixel in the high bit, 0 black, 1 white;
                        each row starts on a byte (qveps_write_eps only) */
  QVEPS_FMT_CMYK8 = 5, /* four bytes a pixel: cyan, magenta, yellow, black; 0 is no ink (decoded
                          from light where the picture is not in inks) */
  QVEPS_FMT_GA8 = 6,   /* grey, then alpha (0 transparent, 255 opaque; not premultiplied) */
  QVEPS_FMT_RGBA8 = 7  /* red, green, blue, then alpha (255 for a picture without) */
};

enum qveps_decode_flags {
  QVEPS_DECODE_PROGRESSIVE = 1 /* rows are then read one at a time with qveps_decode_row */
};

/* Bytes qveps_decode_image writes in that format: rows top first, packed,
 * no padding. Describes the file if that was not yet done. */
QVEPS_API int qveps_decoded_image_size(qveps_ctx* ctx, int format, size_t* size);

/* Loads the picture (once for the file) and writes it to out, which holds
 * size bytes, at least qveps_decoded_image_size's. With
 * QVEPS_DECODE_PROGRESSIVE, out may be null and nothing is written: the
 * rows come from qveps_decode_row, top first. */
QVEPS_API int qveps_decode_image(qveps_ctx* ctx, void* out, size_t size, int format, int flags);
/* The next row, of qveps_decoded_image_size / height bytes; QVEPS_EOI after
 * the last. */
QVEPS_API int qveps_decode_row(qveps_ctx* ctx, void* row, size_t size);

/* After a load: whether any pixel has colour (the picture is not grey
 * however it is stored). */
QVEPS_API int qveps_has_colour(qveps_ctx* ctx, int* colour);
/* After a load: whether the picture has alpha (a page drawn with
 * QVEPS_TRANSPARENT), and whether it is in CMYK inks. */
QVEPS_API int qveps_has_alpha(qveps_ctx* ctx, int* alpha);
QVEPS_API int qveps_is_cmyk(qveps_ctx* ctx, int* cmyk);

/* The open file's PostScript (a plain program, or a binary file's section)
 * as a one-page PDF at path: the page is the bounding box, vectors and
 * text stay vectors, fonts are embedded, images keep their samples and
 * colours as painted (a conversion's colorspace and background change
 * them), and QVEPS_PAGE says which page. Ghostscript runs as for a render,
 * in the same sandbox and limits; under QVEPS_SKIP_POSTSCRIPT it is refused
 * (QVEPS_ERROR_NEEDS_INTERPRETER), as is a binary file whose header is
 * damaged or names no PostScript section. The program's pdfmarks of
 * actions that would have a viewer start a program, run JavaScript or open
 * a file the PDF holds are dropped, with a warning
 * (QVEPS_WARNING_ACTIONS_DROPPED; a conversion's pdf-actions keep keeps
 * them); a PDF that holds one all the same is refused. The file is created
 * or replaced whole. */
QVEPS_API int qveps_write_pdf(qveps_ctx* ctx, const char* path);

/* After a load: the palette of a picture of 1, 4 or 8 bits, red, green and
 * blue for each of *count entries (at most 256; 0 when there is none). */
QVEPS_API int qveps_get_palette(qveps_ctx* ctx, uint8_t rgb[768], uint32_t* count);

/* Writes width x height pixels (QVEPS_FMT_G8, or QVEPS_FMT_RGB8, which is
 * written as its luma) as an 8-bit grey EPS to path, rows top first,
 * `stride` bytes apart (0: packed). The file is created or replaced whole
 * (see QVEPS_WRITE_IN_PLACE). */
QVEPS_API int qveps_encode_file(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width,
                                uint32_t height, int format);

/* EPS as page-layout programs want it, written by the library itself: the
 * picture's own colour model (1-bit, grey, RGB, CMYK), a full set of
 * document comments (%%Creator, %%Title, %%CreationDate from
 * SOURCE_DATE_EPOCH where it is set, %%LanguageLevel, %%BoundingBox rounded
 * outward and the exact %%HiResBoundingBox), at PostScript level 1 (hex
 * samples, for the oldest printers), 2 (RunLength or LZW) or 3 (Flate; at 2
 * and 3 a picture of at most 256 colours as indexes into its palette where
 * that is smaller), with a preview if asked. Rendered at its density, the
 * file gives its pixels back. */
struct qveps_eps_options {
  size_t size;                 /* sizeof (struct qveps_eps_options), as qveps_eps_options_init sets it */
  int level;                   /* 1, 2 or 3 (1) */
  int preview;                 /* 0, QVEPS_PREVIEW_TIFF (a binary EPS) or QVEPS_PREVIEW_EPSI (0) */
  double x_density, y_density; /* pixels per inch the box is sized by; 0 is 96 (0) */
  uint32_t background;         /* 0xRRGGBB that transparency is laid on (0xFFFFFF) */
  const char* title;           /* %%Title; null: the name of the file written (null) */
  const void* jpeg;            /* the JPEG file the pixels were decoded from, embedded as it is instead of
                                  the pixels where the level's DCTDecode reads it: baseline at 2 and 3,
                                  progressive at 3 (null) */
  size_t jpeg_size;
  int preview_depth; /* bits a pixel of an EPSI preview: 1 (dithered) or 8 (grey); 0 is 1 */
};

/* The defaults, and size set. */
QVEPS_API void qveps_eps_options_init(struct qveps_eps_options* options);

/* Writes width x height pixels in any of the formats G1, G8, RGB8, CMYK8,
 * GA8 and RGBA8 as EPS to path, rows top first, `stride` bytes apart (0:
 * packed); alpha is laid on the background, with a warning where any pixel
 * is not opaque. With options null, an 8-bit grey picture is written by the
 * filter's own writer, exactly as qveps_encode_file writes it; with options,
 * or any other format, by the library's writer. The file is created or
 * replaced whole (see QVEPS_WRITE_IN_PLACE). A level or preview this build
 * cannot write (one without zlib, libtiff or pixman) is QVEPS_EENCODE, in
 * words. Warnings are the save's own. */
QVEPS_API int qveps_write_eps(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width,
                              uint32_t height, int format, const struct qveps_eps_options* options);

/* Called as rows arrive while a picture is loaded or saved: done of total. */
typedef void (*qveps_progress_fn)(void* user, uint32_t done, uint32_t total);
QVEPS_API int qveps_set_progress(qveps_ctx* ctx, qveps_progress_fn progress, void* user);
/* Inside a progress call: what is being done, "loading" or "saving" ("" at
 * other times), and the size of the picture, where width and height are not
 * null. */
QVEPS_API const char* qveps_progress_phase(const qveps_ctx* ctx, uint32_t* width, uint32_t* height);

/* -- Conversions
 *
 * A request holds the options of a conversion, each set by its name and its
 * value as text, as the command line writes them ("density", "300x150";
 * "strict", "" for a switch, "1", "true" or "0", "false"). Every host sets
 * them so: the qveps program from its arguments, Python from its keywords
 * (dashes as underscores). qveps_option_at lists them all.
 * qveps_request_set(request, "density", "300"), then qveps_open_file(ctx,
 * "figure.eps") and qveps_convert(ctx, request, "figure.png"). */
typedef struct qveps_request qveps_request;

QVEPS_API qveps_request* qveps_request_new(void);
QVEPS_API void qveps_request_free(qveps_request* request);
/* Sets the option of that name; QVEPS_EINVAL, with qveps_request_error
 * saying why ("quality takes 1 to 100"), for no such option, an option of
 * the program's own, or a value it does not take. A refused value leaves
 * the request as it was. */
QVEPS_API int qveps_request_set(qveps_request* request, const char* name, const char* value);
/* The value the option was last set to, as it was given; null where it was
 * not set. */
QVEPS_API const char* qveps_request_value(const qveps_request* request, const char* name);
/* Why the last qveps_request_set failed; "" when it did not. Never null. */
QVEPS_API const char* qveps_request_error(const qveps_request* request);

/* One row of the option table. The caller sets `size` to sizeof(struct
 * qveps_option_info): fields past it are not written. */
struct qveps_option_info {
  size_t size;
  const char* name;          /* "density": the program's --density, Python's density= */
  char short_name;           /* the program's one-letter form ('t' for -t), or 0 */
  const char* value;         /* how its value is written ("N|XxY"); "" for a switch */
  const char* help;          /* what it does, its default in parentheses */
  int program;               /* 1: an option of the qveps program only (its commands, batches, messages) */
  const char* phrase;        /* how the library's words name it ("the density asked for"), or "" */
  const char* default_value; /* the value it has when not given ("65536"), or "" where none is one */
};
QVEPS_API size_t qveps_option_count(void);
QVEPS_API int qveps_option_at(size_t index, struct qveps_option_info* info);

/* One kind of file qveps reads or writes, from the table every host uses.
 * The caller sets `size` as above. */
enum qveps_format_roles {
  QVEPS_FORMAT_READ = 1,          /* qveps reads it */
  QVEPS_FORMAT_WRITTEN = 2,       /* qveps writes it */
  QVEPS_FORMAT_PICTURE = 4,       /* a picture (read by the pictures' readers, not the filter) */
  QVEPS_FORMAT_KEEPS_BILEVEL = 8, /* what a file written of it keeps as it is */
  QVEPS_FORMAT_KEEPS_GREY = 16,
  QVEPS_FORMAT_KEEPS_RGB = 32,
  QVEPS_FORMAT_KEEPS_CMYK = 64,
  QVEPS_FORMAT_KEEPS_ALPHA = 128,
  QVEPS_FORMAT_BUILT = 256 /* this build has the library it needs */
};
struct qveps_format_info {
  size_t size;
  const char* label;      /* "PNG", in messages */
  const char* names;      /* what "to" takes for it, blank-separated ("jpg jpeg"); "" for none */
  const char* extensions; /* blank-separated (".jpg .jpeg"); the first is given to outputs */
  unsigned roles;         /* QVEPS_FORMAT_* bits */
};
QVEPS_API size_t qveps_format_count(void);
QVEPS_API int qveps_format_at(size_t index, struct qveps_format_info* info);

/* Converts the context's open file (any EPS file, or a picture: PNG, PNM,
 * PAM, JPEG, TIFF, WebP) to the kind the request's "to" names, else the one
 * the output's extension names: EPS to every picture kind and PDF, pictures
 * to EPS or to each other. The context's options are set from the request
 * first. The output is created or replaced whole, and only when all went
 * well (see QVEPS_WRITE_IN_PLACE); it may not be the input. Warnings are
 * the conversion's own; with "strict", a warning fails it (QVEPS_EENCODE,
 * of kind QVEPS_ERROR_WARNING) and nothing is written. */
QVEPS_API int qveps_convert(qveps_ctx* ctx, const qveps_request* request, const char* path);
/* The same, the output's bytes handed to write in pieces, in order, once the
 * conversion is whole; a write that answers other than 0 stops them
 * (QVEPS_EWRITE). The request must name the kind ("to"). */
typedef int (*qveps_write_fn)(void* user, const void* bytes, size_t size);
QVEPS_API int qveps_convert_to(qveps_ctx* ctx, const qveps_request* request, qveps_write_fn write, void* user);
/* The same into memory the library allocates: *data (free it with
 * qveps_free) of *size bytes. */
QVEPS_API int qveps_convert_to_memory(qveps_ctx* ctx, const qveps_request* request, void** data, size_t* size);
QVEPS_API void qveps_free(void* data);
/* Writes width x height pixels (any format qveps_write_eps takes) as the
 * request's kind (EPS unless "to" or the name says another) to path, as a
 * picture read from a file would be converted. */
QVEPS_API int qveps_convert_pixels(qveps_ctx* ctx, const qveps_request* request, const char* path, const void* pixels,
                                   size_t stride, uint32_t width, uint32_t height, int format);
/* Sets the context's options from the request, for the calls that describe
 * and decode: what a request says of drawing and reading (density, size,
 * page, anti-aliasing, background none, colour space cmyk, limits,
 * skip-postscript, strict, plug-ins). */
QVEPS_API int qveps_apply_request(qveps_ctx* ctx, const qveps_request* request);

/* The names the open file and the next conversion's output are known by,
 * where the caller reads and writes copies of its own (standard input's,
 * an output it puts in place itself): what an EPS's %%Title is made from.
 * Null: the name the file was opened or is written by; "": none. */
QVEPS_API int qveps_set_names(qveps_ctx* ctx, const char* input, const char* output);

/* The kind a batch of conversions writes an input as where "to" names none
 * (null or ""): EPS for a picture's name (.png, .jpg, ...), else PNG (PNM in
 * a build without PNG); the kind "to" names otherwise. Its first name
 * ("eps", "png"), whose extension the output is given; null for a "to" that
 * names no kind written. */
QVEPS_API const char* qveps_batch_kind(const char* input, const char* to);

/* What the context's last successful conversion made: the picture's size in
 * pixels (0 x 0 for a PDF) and the kind written ("PNG"). */
struct qveps_result {
  size_t size; /* sizeof(struct qveps_result), set by the caller */
  int32_t width, height;
  const char* kind;
};
QVEPS_API int qveps_last_result(const qveps_ctx* ctx, struct qveps_result* result);

#ifdef __cplusplus
}
#endif

#endif

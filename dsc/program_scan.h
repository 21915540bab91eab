// What a PostScript program says about itself before it runs: its DSC
// bounding box, a raster's "%ImageData:" line, its document comments
// (creator, title, date, pages and the like), an EPSI preview, whether it
// names an image operator at all, and a digest of its bytes. The program
// arrives in chunks of any size and is read once, front to back; nothing
// here allocates.
#ifndef QV_PROGRAM_SCAN_H
#define QV_PROGRAM_SCAN_H

#include <cstdint>

// A rectangle in default user space (points).
struct Box {
  double Left, Bottom, Right, Top;
};

enum : uint32_t {
  PROGRAM_LINE_KEEP = 256,   // what is kept of a comment line
  PROGRAM_TEXT_CHARS = 128,  // a document comment's text: at most 127 bytes and its zero
};

// "%%DocumentData:", the kind of bytes the program's data holds.
enum DocumentData : int32_t {
  DOCUMENT_DATA_NONE = 0,  // not given
  DOCUMENT_DATA_CLEAN7BIT = 1,
  DOCUMENT_DATA_CLEAN8BIT = 2,
  DOCUMENT_DATA_BINARY = 3,
};

// The document comments of the header, or of the trailer for those the
// header defers with "(atend)"; the first of each kind counts. A text is
// kept as written, without the blanks around it or one pair of parentheses
// around all of it, cut to PROGRAM_TEXT_CHARS - 1 bytes, a zero byte in it
// made '?'; "" where there is none.
struct DocumentComments {
  char Creator[PROGRAM_TEXT_CHARS];
  char Title[PROGRAM_TEXT_CHARS];
  char CreationDate[PROGRAM_TEXT_CHARS];
  char For[PROGRAM_TEXT_CHARS];
  int32_t LanguageLevel;  // 0: not given
  int32_t Pages;          // -1: not given
  int32_t Data;           // DocumentData
  // "%%DocumentProcessColors:" names an ink of its own (Cyan, Magenta or
  // Yellow): the program is drawn in CMYK.
  int32_t ProcessInks;
};

// The one image a program's text places (evaluator/ finds it), as the
// interpreter's describing run reports it: its sample grid, and where the
// grid's origin and the ends of its two axes land in default user space,
// with the six significant digits it prints.
struct TextImage {
  bool Mask;           // imagemask
  int32_t Components;  // 1 for "image" and "imagemask"
  double Columns, Rows;
  double X0, Y0, X1, Y1, X2, Y2;  // (0,0), (Columns,0), (0,Rows) of the grid
};

struct ProgramFacts {
  bool StartsWithPostScript;  // "%!PS" at the start
  bool HasBox;                // BoundingBox is the header's (or, for "(atend)", the trailer's)
  Box BoundingBox;
  // Ghostscript's page arithmetic works on the box as single-precision
  // numbers: width and height as it subtracts them.
  float BoxWidth, BoxHeight;
  bool HasImageData;  // "%ImageData: columns rows depth components ..."
  int32_t ImageColumns, ImageRows, ImageDepth, ImageComponents;
  bool NamesImageOperator;  // "image", "colorimage" or "imagemask" as a name anywhere
  uint64_t Digest;          // of every byte, the same however they arrive in chunks
  uint64_t Size;
  DocumentComments Document;
  // An EPSI preview: "%%BeginPreview: width height depth lines" outside
  // the trailer, the first one.
  bool HasPreview;
  int32_t PreviewWidth, PreviewHeight, PreviewDepth;
  // The one image its text places, where a reader of the program fed a
  // GridScan (evaluator/program_grid.h) too; this scan alone leaves it
  // unknown.
  bool HasTextImage;
  TextImage Image;
};

struct BoxComment {
  bool Plain, HiRes;  // a usable %%BoundingBox / %%HiResBoundingBox was seen
  Box PlainBox, HiResBox;
  float PlainWidth, PlainHeight, HiResWidth, HiResHeight;
};

// The scan's state between chunks.
struct ProgramScan {
  ProgramFacts Facts;
  char Line[PROGRAM_LINE_KEEP];  // the current line's start, when it is a comment
  uint32_t LineLength;           // bytes of the current line seen (kept or not)
  bool AfterCarriageReturn;
  uint64_t LineNumber;
  bool HeaderDone;  // %%EndComments, %%BeginProlog or %%BeginSetup: no box comments after it
  bool BoxAtEnd;    // the header defers its box to the trailer
  bool InTrailer;
  BoxComment Header, Trailer;
  DocumentComments HeaderDocument, TrailerDocument;
  uint32_t HeaderFields, TrailerFields;  // bits of the document comments seen in each
  uint32_t FieldsAtEnd;                  // bits of those the header defers to the trailer
  char Token[12];                        // the current name, while it may still be one of the operators
  uint32_t TokenLength;
  uint8_t DigestTail[8];  // the bytes of an unfinished digest word
  uint32_t DigestTailLength;
};

void ProgramScanBegin(ProgramScan* scan);
void ProgramScanFeed(ProgramScan* scan, const uint8_t* bytes, uint32_t count);
// Ends the scan (the last line has no line break) and fills facts.
void ProgramScanEnd(ProgramScan* scan, ProgramFacts* facts);

// Up to `count` decimal numbers (sign, digits, fraction, exponent) separated
// by blanks from text; how many were read before the first that is not one.
uint32_t ReadNumbers(const char* text, uint32_t length, double* numbers, uint32_t count);

#endif

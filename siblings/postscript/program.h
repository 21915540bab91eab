// What a PostScript program says about itself before it runs: its DSC
// bounding box, a raster's "%ImageData:" line, whether it names an image
// operator at all, and a digest of its bytes. The program arrives in chunks
// of any size and is read once, front to back; nothing here allocates.
#ifndef QVPDF_PROGRAM_H
#define QVPDF_PROGRAM_H

#include <cstdint>

// A rectangle in default user space (points).
struct Box {
  double Left, Bottom, Right, Top;
};

struct ProgramFacts {
  bool StartsWithPostScript;  // "%!PS" at the start
  bool HasBox;                // BoundingBox is the header's (or, for "(atend)", the trailer's)
  Box BoundingBox;
  // Ghostscript's page arithmetic works on the box as single-precision
  // numbers: width and height as it subtracts them.
  float BoxWidth, BoxHeight;
  bool HasImageData;  // "%ImageData: columns rows depth components ..."
  int32_t ImageColumns, ImageRows, ImageComponents;
  bool NamesImageOperator;  // "image", "colorimage" or "imagemask" as a name anywhere
  uint64_t Digest;          // of every byte, the same however they arrive in chunks
  uint64_t Size;
};

enum : uint32_t { PROGRAM_LINE_KEEP = 256 };  // what is kept of a comment line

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
  char Token[12];  // the current name, while it may still be one of the operators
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

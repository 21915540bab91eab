// What the library sees in a file by itself, before or after the filter has
// had its say: what kind of file its first bytes show, for a binary EPS file
// which sections its header names and whether they lie in the file, and the
// DSC box. It tells the user why a file was refused and what it carries;
// with the filter's description it makes the facts qveps_describe gives.
#ifndef QVEPS_LIB_FACTS_H
#define QVEPS_LIB_FACTS_H

#include <cstdint>
#include <string>

#include "eps_sections.h"
#include "program_scan.h"

namespace qveps {

struct EpsSection {
  uint32_t Offset, Length;
  bool Present() const { return Offset != 0; }
};

struct EpsFileLook {
  uint64_t Size;
  bool PlainPostScript;                    // begins with "%!PS"
  bool Binary;                             // begins with the binary EPS magic
  bool HeaderWhole;                        // a binary file holds its 30-byte header
  EpsSection Sections[EPS_SECTION_KINDS];  // by kind, as the header names them
  bool PostScriptBegins;                   // the PostScript section begins with "%!PS"
  std::string Other;                       // for a file that is neither: what it seems to be
  // The PostScript's DSC bounding box in points (the high-resolution one
  // where given; the trailer's for "(atend)").
  bool HasBox;
  double Box[4];  // left, bottom, right, top
  // What else the PostScript's comments say: its document comments, its
  // raster's %ImageData (HasImageData, its depth and components) and an
  // EPSI preview.
  ProgramFacts Program;
  const EpsSection& PostScript() const { return Sections[EPS_SECTION_POSTSCRIPT]; }
};

// False when the file cannot be read.
bool LookAtFile(const std::string& path, EpsFileLook* look);

// The previews a file carries: a binary file's header's, as
// EPS_SECTION_TABLE's bits, and an EPSI preview as PREVIEW_EPSI_BIT.
const uint32_t PREVIEW_EPSI_BIT = 4;
uint32_t PreviewsOf(const EpsFileLook& look);
// The colours the file itself is drawn in, where it says: "bilevel",
// "grey", "rgb" or "cmyk" from the raster the filter reads or the
// %ImageData comment; "" where nothing says.
const char* SourceColourModel(const FileInfoRecord& info, const EpsFileLook& look);

// Why a binary header cannot be right (a section past the end of the file,
// none at all); "" when nothing is wrong with it.
std::string HeaderDamage(const EpsFileLook& look);

// The bytes a decoded picture takes: rows padded to four bytes, at 64 bits.
uint64_t ImageBytes(const FileInfoRecord& info);
// "bilevel", "grey", "palette", "rgb" or "cmyk".
// inks: 32-bit pixels are CMYK (a page drawn in inks); levels: 8-bit ones
// are grey levels without a palette (a picture the library scaled).
const char* ColourModelName(const FileInfoRecord& info, bool inks, bool levels);
// Pixels per inch along each axis: the picture's samples over the box.
bool Resolution(const FileInfoRecord& info, const EpsFileLook& look, double* x, double* y);
const char* FormatName(int32_t format);
// How the file was described: "raster header", "PostScript program",
// "PostScript section", "TIFF preview", "WMF preview".
const char* DescribedFrom(const FileInfoRecord& info, bool binary);
// The status in words, for the entry point that returned it ("info",
// "load" or "save").
std::string StatusWords(int32_t status, const char* operation);
// The status as scripts read it: "file_read", "tiff_filter_missing", ...;
// "sibling_error" for a code of a sibling's own.
const char* StatusName(int32_t status);

}  // namespace qveps

#endif

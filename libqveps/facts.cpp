// The library's own look at a file: its first bytes, its binary header and
// its box; and the facts made of that and the filter's description.
#include "facts.h"

#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "files.h"
#include "program_scan.h"

namespace qveps {
namespace {

uint32_t Little32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Begins(const uint8_t* head, size_t n, const char* magic, size_t length) {
  return n >= length && std::memcmp(head, magic, length) == 0;
}

// The kinds of file people mistake for EPS, by their signatures.
std::string KindOf(const uint8_t* head, size_t n) {
  if (n == 0) return "an empty file";
  if (Begins(head, n, "\x89PNG\r\n\x1A\n", 8)) return "a PNG picture";
  if (Begins(head, n, "II*\0", 4) || Begins(head, n, "MM\0*", 4)) return "a TIFF picture";
  if (Begins(head, n, "\xFF\xD8\xFF", 3)) return "a JPEG picture";
  if (Begins(head, n, "GIF87a", 6) || Begins(head, n, "GIF89a", 6)) return "a GIF picture";
  if (Begins(head, n, "BM", 2)) return "a BMP picture";
  if (Begins(head, n, "\xD7\xCD\xC6\x9A", 4)) return "a Windows metafile";
  if (Begins(head, n, "%PDF", 4)) return "a PDF document";
  if (Begins(head, n, "\x1F\x8B", 2)) return "a gzip-compressed file (uncompress it first)";
  if (Begins(head, n, "PK\x03\x04", 4)) return "a ZIP archive";
  if (Begins(head, n, "<?xml", 5) || Begins(head, n, "<svg", 4)) return "an XML or SVG document";
  if (Begins(head, n, "\xEF\xBB\xBF%!PS", 7)) return "PostScript behind a byte-order mark, which EPS does not allow";
  if (Begins(head, n, "\x04%!PS", 5)) return "PostScript behind a Ctrl-D, which EPS does not allow";
  if (Begins(head, n, "%!", 2)) return "PostScript that does not begin with %!PS";
  if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return "a netpbm picture";
  return "neither PostScript (%!PS) nor a binary EPS file";
}

// The box comments sit in the program's header, or for "(atend)" in its
// trailer: the first and the last stretch of it are read, not the samples
// between them.
const uint32_t kBoxStretch = 65536;

bool ReadStretch(std::FILE* file, uint64_t offset, uint32_t length, std::vector<uint8_t>* bytes) {
  bytes->resize(length);
  if (offset > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
  bytes->resize(std::fread(bytes->data(), 1, length, file));
  return true;
}

void ReadBox(std::FILE* file, uint64_t offset, uint64_t length, EpsFileLook* look) {
  ProgramScan scan;
  ProgramScanBegin(&scan);
  std::vector<uint8_t> bytes;
  uint32_t head = uint32_t(length < kBoxStretch ? length : kBoxStretch);
  if (!ReadStretch(file, offset, head, &bytes)) return;
  ProgramScanFeed(&scan, bytes.data(), uint32_t(bytes.size()));
  if (scan.BoxAtEnd && length > head) {
    uint64_t tail = length - head < kBoxStretch ? length - head : kBoxStretch;
    // A line cut at the stretch's start is no comment.
    static const uint8_t kBreak = '\n';
    ProgramScanFeed(&scan, &kBreak, 1);
    if (!ReadStretch(file, offset + length - tail, uint32_t(tail), &bytes)) return;
    ProgramScanFeed(&scan, bytes.data(), uint32_t(bytes.size()));
  }
  ProgramFacts facts;
  ProgramScanEnd(&scan, &facts);
  look->HasBox = facts.HasBox;
  const Box& box = facts.BoundingBox;
  look->Box[0] = box.Left;
  look->Box[1] = box.Bottom;
  look->Box[2] = box.Right;
  look->Box[3] = box.Top;
}

}  // namespace

bool LookAtFile(const std::string& path, EpsFileLook* look) {
  *look = EpsFileLook();
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) return false;
  uint8_t head[30] = {0};
  size_t n = std::fread(head, 1, sizeof head, file);
  bool ok = std::ferror(file) == 0 && std::fseek(file, 0, SEEK_END) == 0;
  long long size = ok ? ftello(file) : -1;
  look->Size = size > 0 ? uint64_t(size) : uint64_t(n);
  look->PlainPostScript = Begins(head, n, "%!PS", 4);
  look->Binary = Begins(head, n, "\xC5\xD0\xD3\xC6", 4);
  look->HeaderWhole = look->Binary && n == sizeof head;
  if (look->HeaderWhole) {
    look->PostScript = {Little32(head + 4), Little32(head + 8)};
    look->Wmf = {Little32(head + 12), Little32(head + 16)};
    look->Tiff = {Little32(head + 20), Little32(head + 24)};
    char start[4] = {0};
    look->PostScriptBegins = look->PostScript.Present() && look->PostScript.Offset < look->Size &&
                             look->PostScript.Offset <= 0x7FFFFFFFu &&
                             std::fseek(file, long(look->PostScript.Offset), SEEK_SET) == 0 &&
                             std::fread(start, 1, 4, file) == 4 && std::memcmp(start, "%!PS", 4) == 0;
  }
  if (!look->PlainPostScript && !look->Binary) look->Other = KindOf(head, n);
  if (ok && look->PlainPostScript) ReadBox(file, 0, look->Size, look);
  if (ok && look->PostScriptBegins && uint64_t(look->PostScript.Offset) + look->PostScript.Length <= look->Size)
    ReadBox(file, look->PostScript.Offset, look->PostScript.Length, look);
  std::fclose(file);
  return ok;
}

std::vector<std::string> PreviewsOf(const EpsFileLook& look) {
  std::vector<std::string> previews;
  if (look.HeaderWhole && look.Tiff.Present()) previews.push_back("TIFF");
  if (look.HeaderWhole && look.Wmf.Present()) previews.push_back("WMF");
  return previews;
}

std::string HeaderDamage(const EpsFileLook& look) {
  if (!look.Binary) return "";
  if (!look.HeaderWhole) return "its binary EPS header is cut short";
  if (!look.PostScript.Present() && !look.Wmf.Present() && !look.Tiff.Present())
    return "its binary EPS header names no section";
  struct Named {
    const char* Name;
    EpsSection Section;
  } sections[] = {{"PostScript section", look.PostScript}, {"WMF preview", look.Wmf}, {"TIFF preview", look.Tiff}};
  for (const Named& s : sections)
    if (s.Section.Present() && uint64_t(s.Section.Offset) + s.Section.Length > look.Size)
      return std::string("its binary EPS header is damaged: the ") + s.Name + " lies past the end of the file";
  return "";
}

uint64_t ImageBytes(const FileInfoRecord& info) {
  if (info.Width < 0 || info.Height < 0 || info.BitsPerPixel < 0) return info.ImageSize;
  uint64_t rowBytes = (uint64_t(info.Width) * uint64_t(info.BitsPerPixel) + 31) / 32 * 4;
  return rowBytes * uint64_t(info.Height);
}

// The filter's raster EPS samples are grey levels, its 32-bit ones CMYK;
// the previews' indexed pixels go through a palette.
const char* ColourModel(const FileInfoRecord& info) {
  bool raster = info.Format == FORMAT_EPS_RASTER || info.Format == FORMAT_EPS_POSTSCRIPT;
  switch (info.BitsPerPixel) {
    case 1: return "bilevel";
    case 2:
    case 4:
    case 8: return raster ? "grey" : "palette";
    case 16: return "grey";
    case 32: return info.Format == FORMAT_EPS_RASTER ? "cmyk" : "rgb";
    default: return "rgb";
  }
}

// To a hundredth: the box's own precision makes more digits noise.
bool Resolution(const FileInfoRecord& info, const EpsFileLook& look, double* x, double* y) {
  double width = look.Box[2] - look.Box[0], height = look.Box[3] - look.Box[1];
  if (!look.HasBox || !(width > 0) || !(height > 0) || info.Width <= 0 || info.Height <= 0) return false;
  *x = std::round(info.Width * 72.0 / width * 100) / 100;
  *y = std::round(info.Height * 72.0 / height * 100) / 100;
  return std::isfinite(*x) && std::isfinite(*y);
}

const char* FormatName(int32_t format) {
  switch (format) {
    case FORMAT_EPS_RASTER: return "EPS raster";
    case FORMAT_EPS_TIFF_PREVIEW: return "EPS TIFF preview";
    case FORMAT_EPS_WMF_PREVIEW: return "EPS WMF preview";
    case FORMAT_EPS_POSTSCRIPT: return "EPS PostScript";
    default: return "unknown";
  }
}

const char* DescribedFrom(const FileInfoRecord& info, bool binary) {
  switch (info.Format) {
    case FORMAT_EPS_RASTER: return "raster header";
    case FORMAT_EPS_TIFF_PREVIEW: return "TIFF preview";
    case FORMAT_EPS_WMF_PREVIEW: return "WMF preview";
    case FORMAT_EPS_POSTSCRIPT: return binary ? "PostScript section" : "PostScript program";
    default: return "unknown";
  }
}

std::string StatusWords(int32_t status, const char* operation) {
  bool info = std::strcmp(operation, "info") == 0;
  bool save = std::strcmp(operation, "save") == 0;
  switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_FAILURE:
      return info   ? "not an EPS file this filter can describe"
             : save ? "the filter could not save the picture"
                    : "the filter could not load the file";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_FILE_WRITE: return "a write came up short";
    case STATUS_FILE_READ: return "the file ends before its data does";
    case STATUS_FILE_FORMAT: return "a file layout this filter cannot load";
    case STATUS_FILE_OPEN: return "the file cannot be opened for reading";
    case STATUS_INVALID_PARAMETER: return "the request was refused as invalid";
    case STATUS_FILE_CREATE: return "the output file cannot be created";
    case STATUS_BITS_PER_PIXEL: return "a depth the filter cannot save";
    case STATUS_WMF_FILTER_MISSING: return "a sibling filter for the WMF preview is missing";
    case STATUS_POSTSCRIPT_FILTER_MISSING: return "a sibling filter for the PostScript section is missing";
    case STATUS_TIFF_FILTER_MISSING: return "a sibling filter for the TIFF preview is missing";
    default: return "an error passed on from a sibling filter";
  }
}

}  // namespace qveps

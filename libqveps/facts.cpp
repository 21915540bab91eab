// The library's own look at a file: its first bytes, its binary header and
// its box; and the facts made of that and the filter's description.
#include "facts.h"

#include <algorithm>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "paths.h"

namespace qveps {
namespace {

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

// The document comments sit in the program's header, or for "(atend)" in
// its trailer: the first and the last stretch of it are read, not the
// samples between them.
const uint32_t kBoxStretch = 65536;

bool ReadStretch(std::FILE* file, uint64_t offset, uint32_t length, std::vector<uint8_t>* bytes) {
  bytes->resize(length);
  if (offset > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
  bytes->resize(std::fread(bytes->data(), 1, length, file));
  return true;
}

// Where the EPSI preview that begins in the first stretch ends, as an
// offset in the program: the body after it holds the raster's %ImageData,
// which a large preview pushes past the first stretch. 0 where there is no
// preview, or no end of it within the program.
uint64_t PreviewEnd(std::FILE* file, uint64_t offset, uint64_t length, const std::vector<uint8_t>& head) {
  static const char kBegin[] = "%%BeginPreview:", kEnd[] = "%%EndPreview";
  const char* text = reinterpret_cast<const char*>(head.data());
  if (std::search(text, text + head.size(), kBegin, kBegin + sizeof kBegin - 1) == text + head.size()) return 0;
  // The preview is read forward a piece at a time, each piece overlapping
  // the last by the end's length so that an end cut between two is found.
  const uint32_t kPiece = 1 << 20;
  const uint64_t kMostPreview = uint64_t(256) << 20;
  std::vector<uint8_t> piece;
  for (uint64_t at = 0; at < length && at < kMostPreview; at += kPiece - (sizeof kEnd - 1)) {
    uint64_t left = length - at;
    if (!ReadStretch(file, offset + at, uint32_t(left < kPiece ? left : kPiece), &piece) || piece.empty()) return 0;
    const char* bytes = reinterpret_cast<const char*>(piece.data());
    const char* found = std::search(bytes, bytes + piece.size(), kEnd, kEnd + sizeof kEnd - 1);
    if (found != bytes + piece.size()) return at + uint64_t(found - bytes) + sizeof kEnd - 1;
    if (piece.size() < kPiece) return 0;
  }
  return 0;
}

void ReadBox(std::FILE* file, uint64_t offset, uint64_t length, EpsFileLook* look) {
  ProgramScan scan;
  ProgramScanBegin(&scan);
  std::vector<uint8_t> bytes;
  uint32_t head = uint32_t(length < kBoxStretch ? length : kBoxStretch);
  if (!ReadStretch(file, offset, head, &bytes)) return;
  ProgramScanFeed(&scan, bytes.data(), uint32_t(bytes.size()));
  // A line cut at a stretch's start is no comment.
  static const uint8_t kBreak = '\n';
  // The stretch of the body after a preview too large for the first.
  uint64_t read = head, body = head < length ? PreviewEnd(file, offset, length, bytes) : 0;
  if (body > head) {
    uint64_t stretch = length - body < kBoxStretch ? length - body : kBoxStretch;
    ProgramScanFeed(&scan, &kBreak, 1);
    if (!ReadStretch(file, offset + body, uint32_t(stretch), &bytes)) return;
    ProgramScanFeed(&scan, bytes.data(), uint32_t(bytes.size()));
    read = body + stretch;
  }
  // Whatever the header defers ("(atend)": the box, the pages, any
  // document comment) is read from the trailer.
  if ((scan.BoxAtEnd || scan.FieldsAtEnd != 0) && length > read) {
    uint64_t tail = length - read < kBoxStretch ? length - read : kBoxStretch;
    ProgramScanFeed(&scan, &kBreak, 1);
    if (!ReadStretch(file, offset + length - tail, uint32_t(tail), &bytes)) return;
    ProgramScanFeed(&scan, bytes.data(), uint32_t(bytes.size()));
  }
  ProgramFacts& facts = look->Program;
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
  look->Binary = n >= 4 && IsEpsBinary(head);
  look->HeaderWhole = look->Binary && n == sizeof head;
  if (look->HeaderWhole) {
    for (int32_t kind = 0; kind < EPS_SECTION_KINDS; ++kind)
      look->Sections[kind] = {EpsSectionOffset(head, kind), EpsSectionLength(head, kind)};
    const EpsSection& ps = look->PostScript();
    char start[4] = {0};
    look->PostScriptBegins = ps.Present() && ps.Offset < look->Size && ps.Offset <= 0x7FFFFFFFu &&
                             std::fseek(file, long(ps.Offset), SEEK_SET) == 0 && std::fread(start, 1, 4, file) == 4 &&
                             std::memcmp(start, "%!PS", 4) == 0;
  }
  if (!look->PlainPostScript && !look->Binary) look->Other = KindOf(head, n);
  if (ok && look->PlainPostScript) ReadBox(file, 0, look->Size, look);
  const EpsSection& ps = look->PostScript();
  if (ok && look->PostScriptBegins && uint64_t(ps.Offset) + ps.Length <= look->Size)
    ReadBox(file, ps.Offset, ps.Length, look);
  std::fclose(file);
  return ok;
}

uint32_t PreviewsOf(const EpsFileLook& look) {
  uint32_t previews = look.Program.HasPreview ? PREVIEW_EPSI_BIT : 0;
  for (int32_t kind = 0; kind < EPS_SECTION_KINDS; ++kind)
    if (look.HeaderWhole && look.Sections[kind].Present()) previews |= EPS_SECTION_TABLE[kind].PreviewBit;
  return previews;
}

const char* SourceColourModel(const FileInfoRecord& info, const EpsFileLook& look) {
  if (info.Format == FORMAT_EPS_RASTER) {
    switch (info.BitsPerPixel) {
      case 1: return "bilevel";
      case 4:
      case 8: return "grey";
      case 24: return "rgb";
      case 32: return "cmyk";
      default: return "";
    }
  }
  const ProgramFacts& p = look.Program;
  if (!p.HasImageData) return p.Document.ProcessInks != 0 ? "cmyk" : "";
  switch (p.ImageComponents) {
    case 1: return p.ImageDepth == 1 ? "bilevel" : "grey";
    case 3: return "rgb";
    case 4: return "cmyk";
    default: return "";
  }
}

std::string HeaderDamage(const EpsFileLook& look) {
  if (!look.Binary) return "";
  if (!look.HeaderWhole) return "its binary EPS header is cut short";
  // The damaged section named is the first in the header's own order.
  int32_t damaged = -1;
  bool any = false;
  for (int32_t kind = 0; kind < EPS_SECTION_KINDS; ++kind) {
    const EpsSection& s = look.Sections[kind];
    any = any || s.Present();
    bool past = s.Present() && uint64_t(s.Offset) + s.Length > look.Size;
    if (past && (damaged < 0 || EPS_SECTION_TABLE[kind].OffsetAt < EPS_SECTION_TABLE[damaged].OffsetAt)) damaged = kind;
  }
  if (!any) return "its binary EPS header names no section";
  if (damaged < 0) return "";
  return std::string("its binary EPS header is damaged: the ") + EPS_SECTION_TABLE[damaged].Section +
         " lies past the end of the file";
}

uint64_t ImageBytes(const FileInfoRecord& info) {
  if (info.Width < 0 || info.Height < 0 || info.BitsPerPixel < 0) return info.ImageSize;
  uint64_t rowBytes = (uint64_t(info.Width) * uint64_t(info.BitsPerPixel) + 31) / 32 * 4;
  return rowBytes * uint64_t(info.Height);
}

// The filter's raster EPS samples are grey levels, its 32-bit ones CMYK;
// the previews' indexed pixels go through a palette.
const char* ColourModelName(const FileInfoRecord& info, bool inks, bool levels) {
  bool raster = info.Format == FORMAT_EPS_RASTER || info.Format == FORMAT_EPS_POSTSCRIPT;
  switch (info.BitsPerPixel) {
    case 1: return "bilevel";
    case 2:
    case 4:
    case 8: return raster || levels ? "grey" : "palette";
    case 16: return "grey";
    case 32: return info.Format == FORMAT_EPS_RASTER || inks ? "cmyk" : "rgb";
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
  if (format == FORMAT_EPS_RASTER) return "EPS raster";
  int32_t kind = EpsSectionOfFormat(format);
  return kind >= 0 ? EPS_SECTION_TABLE[kind].FormatName : "unknown";
}

const char* DescribedFrom(const FileInfoRecord& info, bool binary) {
  if (info.Format == FORMAT_EPS_RASTER) return "raster header";
  if (info.Format == FORMAT_EPS_POSTSCRIPT && !binary) return "PostScript program";
  int32_t kind = EpsSectionOfFormat(info.Format);
  return kind >= 0 ? EPS_SECTION_TABLE[kind].Section : "unknown";
}

namespace {
// The filter's statuses but the missing siblings' (which are the section
// kinds' own). A plain failure is told by the operation that met it.
const struct {
  int32_t Code;
  const char* Name;
  const char* Words;
} kStatuses[] = {
    {STATUS_SUCCESS, "success", "success"},
    {STATUS_FAILURE, "failure", nullptr},
    {STATUS_NO_MEMORY, "no_memory", "out of memory"},
    {STATUS_FILE_WRITE, "file_write", "a write came up short"},
    {STATUS_FILE_READ, "file_read", "the file ends before its data does"},
    {STATUS_FILE_FORMAT, "file_format", "a file layout this filter cannot load"},
    {STATUS_FILE_OPEN, "file_open", "the file cannot be opened for reading"},
    {STATUS_INVALID_PARAMETER, "invalid_parameter", "the request was refused as invalid"},
    {STATUS_FILE_CREATE, "file_create", "the output file cannot be created"},
    {STATUS_BITS_PER_PIXEL, "bits_per_pixel", "a depth the filter cannot save"},
};
}  // namespace

std::string StatusWords(int32_t status, const char* operation) {
  if (status == STATUS_FAILURE) {
    if (std::strcmp(operation, "info") == 0) return "not an EPS file this filter can describe";
    if (std::strcmp(operation, "save") == 0) return "the filter could not save the picture";
    return "the filter could not load the file";
  }
  for (const auto& s : kStatuses)
    if (s.Code == status) return s.Words;
  int32_t kind = EpsSectionOfMissingStatus(status);
  if (kind >= 0) return std::string("a sibling filter for the ") + EPS_SECTION_TABLE[kind].Section + " is missing";
  return "an error passed on from a sibling filter";
}

const char* StatusName(int32_t status) {
  for (const auto& s : kStatuses)
    if (s.Code == status) return s.Name;
  int32_t kind = EpsSectionOfMissingStatus(status);
  return kind >= 0 ? EPS_SECTION_TABLE[kind].MissingName : "sibling_error";
}

}  // namespace qveps

// The binary EPS file as every part of qveps names it: the 30-byte header's
// layout and signature, and the kinds of section the header can point at,
// each with the sibling that reads it, the format code of a file described
// from it, the status its sibling's absence gives, and the words used for it
// in messages and JSON. The filter, libqveps, the command-line host and (by
// way of libqveps) the Python module read these facts here; adding a kind of
// preview is a row of the table, its sibling and its tests.
#ifndef EPS_SECTIONS_H
#define EPS_SECTIONS_H

#include "byte_order.h"
#include "qvhost.h"

#ifdef __cplusplus
#define QV_CONSTANT_TABLE static constexpr
#else
#define QV_CONSTANT_TABLE static const
#endif

// All words of the header are little-endian; bytes 28 and 29 are a checksum
// that readers do not check (0xFFFF: none).
// clang-format off
QV_ENUM(uint32_t) {
  EPS_BINARY_HEADER_SIZE = 30,
  EPS_BINARY_MAGIC = 0xC6D3D0C5u,  // the bytes C5 D0 D3 C6 in file order
  EPS_BINARY_CHECKSUM_AT = 28,
};
// clang-format on

// The kinds, in the order the filter's sibling slots have them. The header
// names them in another order (PostScript, WMF, TIFF), and the filter tries
// the TIFF preview before the WMF preview.
// clang-format off
QV_ENUM(int32_t) {
  EPS_SECTION_POSTSCRIPT = 0,
  EPS_SECTION_TIFF = 1,
  EPS_SECTION_WMF = 2,
  EPS_SECTION_KINDS = 3,
};
// clang-format on

struct EpsSectionKind {
  uint32_t OffsetAt, LengthAt;  // where the header holds the section's offset (0: none) and length
  int32_t Format;               // the format code of a file described from the section
  const char* LibraryStem;      // the sibling's file name without the system's suffix
  int32_t MissingStatus;        // the filter's status when the sibling or its entry point is missing
  const char* MissingName;      // that status as scripts read it
  const char* Name;             // "PostScript", "TIFF", "WMF"
  const char* Section;          // "PostScript section", "TIFF preview", "WMF preview"
  const char* FormatName;       // the format code's name
  uint32_t PreviewBit;          // the bit of a host's set of previews, 0 for the PostScript section
};

// clang-format off
QV_CONSTANT_TABLE struct EpsSectionKind EPS_SECTION_TABLE[EPS_SECTION_KINDS] = {
  {4, 8, FORMAT_EPS_POSTSCRIPT, "qvpdf", STATUS_POSTSCRIPT_FILTER_MISSING,
   "postscript_filter_missing", "PostScript", "PostScript section", "EPS PostScript", 0},
  {20, 24, FORMAT_EPS_TIFF_PREVIEW, "qvtif", STATUS_TIFF_FILTER_MISSING,
   "tiff_filter_missing", "TIFF", "TIFF preview", "EPS TIFF preview", 1},
  {12, 16, FORMAT_EPS_WMF_PREVIEW, "qvwmf", STATUS_WMF_FILTER_MISSING,
   "wmf_filter_missing", "WMF", "WMF preview", "EPS WMF preview", 2},
};
// clang-format on

// The siblings' documented names, as the kernel's loader takes them (UTF-16,
// which C11 and C++ can spell), in the table's order.
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
QV_CONSTANT_TABLE const char16_t* EPS_SECTION_LIBRARIES[EPS_SECTION_KINDS] = {u"QVPDF.DLL", u"QVTIF.DLL", u"QVWMF.DLL"};
#endif

// Whether bytes (at least four) begin with the binary signature.
static inline int IsEpsBinary(const uint8_t* bytes) { return ReadLittleEndian32(bytes) == EPS_BINARY_MAGIC; }

// A section's offset and length in a header of EPS_BINARY_HEADER_SIZE bytes.
static inline uint32_t EpsSectionOffset(const uint8_t* header, int32_t kind) {
  return ReadLittleEndian32(header + EPS_SECTION_TABLE[kind].OffsetAt);
}
static inline uint32_t EpsSectionLength(const uint8_t* header, int32_t kind) {
  return ReadLittleEndian32(header + EPS_SECTION_TABLE[kind].LengthAt);
}

// The kind a format code stands for, or -1 for a code that is no section's.
static inline int32_t EpsSectionOfFormat(int32_t format) {
  for (int32_t kind = 0; kind < EPS_SECTION_KINDS; ++kind)
    if (EPS_SECTION_TABLE[kind].Format == format) return kind;
  return -1;
}

// The kind whose sibling's absence a status reports, or -1.
static inline int32_t EpsSectionOfMissingStatus(int32_t status) {
  for (int32_t kind = 0; kind < EPS_SECTION_KINDS; ++kind)
    if (EPS_SECTION_TABLE[kind].MissingStatus == status) return kind;
  return -1;
}

#endif

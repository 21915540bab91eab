// The binary interface between a host, this filter and its sibling filters:
// records, callbacks, status and format codes.
//
// Records are laid out for a 32-bit process: every field sits at its fixed
// offset and the bytes between fields are reserved for the host. On wider
// builds pointers widen and the field order stays; the 32-bit offsets are
// checked at compile time below.
#ifndef QVHOST_H
#define QVHOST_H

#include <stddef.h>
#include <stdint.h>

// The header is C++ and C (C11, or C99 with the anonymous unions every
// compiler of the platform accepts): what the languages spell apart is
// spelt here once. clang-format cannot see an enum behind QV_ENUM, so each
// one stands between clang-format off and on.
#ifdef __cplusplus
#define QV_ENUM(type) enum : type
#define QV_EXTERN_C extern "C"
#define QV_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <uchar.h>
#define QV_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
typedef uint_least16_t char16_t;
#define QV_STATIC_ASSERT(condition, message)
#endif
#define QV_ENUM(type) enum
#define QV_EXTERN_C
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QV_CDECL __cdecl
#else
#define QV_CDECL
#endif

#if defined(_WIN32)
#define QV_EXPORT QV_EXTERN_C __declspec(dllexport)
#else
#define QV_EXPORT QV_EXTERN_C __attribute__((visibility("default")))
#endif

// Status codes. 1 is success, 0 a plain failure, negative values specific causes.
// clang-format off
QV_ENUM(int32_t) {
  STATUS_SUCCESS = 1,
  STATUS_FAILURE = 0,
  STATUS_NO_MEMORY = -1,
  STATUS_FILE_WRITE = -5,
  STATUS_FILE_READ = -7,
  STATUS_FILE_FORMAT = -9,
  STATUS_FILE_OPEN = -10,
  STATUS_INVALID_PARAMETER = -13,
  STATUS_FILE_CREATE = -14,
  STATUS_BITS_PER_PIXEL = -27,
  STATUS_WMF_FILTER_MISSING = -349,
  STATUS_POSTSCRIPT_FILTER_MISSING = -358,
  STATUS_TIFF_FILTER_MISSING = -359,
};
// clang-format on

// Format codes carried in FileInfoRecord::Format from fltInfo to fltLoad.
// clang-format off
QV_ENUM(int32_t) {
  FORMAT_EPS_RASTER = 16,
  FORMAT_EPS_TIFF_PREVIEW = 63,
  FORMAT_EPS_WMF_PREVIEW = 64,
  FORMAT_EPS_POSTSCRIPT = 300,
};
// clang-format on

// clang-format off
QV_ENUM(uint32_t) {
  BITMAP_ALLOCATED = 0x1,          // BitmapRecord::BitmapFlags
  LOAD_SKIP_POSTSCRIPT = 0x20000,  // LoadOptionsRecord::OptionFlags
  SAVE_FLAG_WORKING = 0x800,       // set in the flags word handed to PrepareBitmap
};
// clang-format on

// clang-format off
QV_ENUM(int32_t) {
  VIEW_TOP_LEFT = 1,
  VIEW_BOTTOM_LEFT = 4,
};
// clang-format on

// BitmapRecord::ColorOrder: the order of the components of a 24- or 32-bit
// pixel.
// clang-format off
QV_ENUM(int32_t) {
  COLOR_ORDER_BGR = 0,
  COLOR_ORDER_RGB = 1,
};
// clang-format on

// Row flags, the fourth argument of RowCallback.
// clang-format off
QV_ENUM(uint32_t) {
  ROW_DELIVERED = 0x3,  // bits 0x1 and 0x2, set on every row
  ROW_FIRST = 0x4,
  ROW_LAST = 0x8,
};
// clang-format on

// A row buffer handed to RowCallback holds the widest row at four bytes a
// pixel and this many bytes more: hosts have always been given them.
// clang-format off
QV_ENUM(uint32_t) {
  ROW_SPARE_BYTES = 16,
};
// clang-format on

// The flags of row `index` of `height` rows delivered one at a time.
static inline uint32_t RowFlagsFor(int32_t index, int32_t height) {
  return (uint32_t)ROW_DELIVERED | (index == 0 ? (uint32_t)ROW_FIRST : 0u) |
         (index == height - 1 ? (uint32_t)ROW_LAST : 0u);
}

// clang-format off
QV_ENUM(uint32_t) {
  FILTER_REQUEST_SIZE = 0x8B4,
  FILE_INFO_RECORD_SIZE = 0x454,
  COMPRESSION_CHARS = 20,
  PALETTE_ENTRIES = 256,
};
// clang-format on

typedef struct FileInfoRecord FileInfoRecord;
typedef struct BitmapRecord BitmapRecord;
typedef struct LoadOptionsRecord LoadOptionsRecord;
typedef struct FilterRequest FilterRequest;

struct FileInfoRecord {
  uint32_t Reserved0;
  int32_t Format;  // 0x004
  uint8_t Reserved1[0x408 - 0x008];
  int32_t Width;         // 0x408
  int32_t Height;        // 0x40C
  int32_t BitsPerPixel;  // 0x410
  uint32_t Reserved2;
  uint32_t ImageSize;                       // 0x418
  char16_t Compression[COMPRESSION_CHARS];  // 0x41C
  uint8_t Reserved3[0x450 - 0x444];
  int32_t FromTiffPreview;  // 0x450
};

// The host's bitmap. The filter uses StructSize, Width, Height, BitmapFlags,
// ColorCount, ViewPerspective and ColorOrder; the other fields are this
// host's own layout, set up by the kernel's BitmapInit and BitmapSetPalette.
struct BitmapRecord {
  uint32_t StructSize;                // 0x000
  int32_t BitsPerPixel;               // 0x004 (kernel)
  int32_t BytesPerLine;               // 0x008 (kernel): row stride, a multiple of 4
  int32_t Width;                      // 0x00C
  int32_t Height;                     // 0x010
  uint32_t Reserved0;                 // 0x014
  uint8_t* Pixels;                    // 0x018 (kernel): Height rows of BytesPerLine
  uint32_t Reserved1;                 // 0x01C
  uint32_t Reserved2;                 // 0x020
  uint32_t BitmapFlags;               // 0x024
  int32_t ColorCount;                 // 0x028
  uint32_t Reserved3;                 // 0x02C
  int32_t ViewPerspective;            // 0x030
  int32_t ColorOrder;                 // 0x034
  uint32_t Palette[PALETTE_ENTRIES];  // 0x038 (kernel): entries blue, green, red, 0
};

struct LoadOptionsRecord {
  uint8_t Reserved0[0x00C];
  uint32_t OptionFlags;  // 0x00C
};

typedef int32_t(QV_CDECL* RowCallbackFn)(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* row, uint32_t rowFlags,
                                         int32_t rowIndex, int32_t rowCount, uintptr_t userData);
typedef int32_t(QV_CDECL* PrepareBitmapFn)(BitmapRecord* bitmap, BitmapRecord** working, int32_t bitsPerPixel,
                                           uint32_t* flags, uint8_t** rowPointer, int32_t one, uintptr_t extra1,
                                           uintptr_t extra2, uintptr_t* state);
typedef int32_t(QV_CDECL* GetRowFn)(BitmapRecord* bitmap, BitmapRecord* working, uint8_t* rowPointer, int32_t rowIndex,
                                    int32_t one, uint32_t flags, uintptr_t extra1, uintptr_t extra2, uintptr_t state);
typedef int32_t(QV_CDECL* ReleaseBitmapFn)(BitmapRecord* bitmap, BitmapRecord** working, uint32_t* flags,
                                           uint8_t** rowPointer, uintptr_t* state);

// One record serves all three entry points; the words at 0x008 to 0x018 are
// read differently by fltInfo (info view), fltLoad (load view) and fltSave
// (save view).
struct FilterRequest {
  const char16_t* FileName;  // 0x000 load, save
  BitmapRecord* Bitmap;      // 0x004 load, save
  union {
    int32_t FileHandle;        // 0x008 info
    int32_t SaveBitsPerPixel;  // 0x008 save
  };
  union {
    FileInfoRecord* InfoFileInfo;  // 0x00C info
    RowCallbackFn RowCallback;     // 0x00C load
  };
  union {
    uintptr_t CallbackUserData;  // 0x010 load
    uint32_t SaveFlags;          // 0x010 save
  };
  union {
    uint32_t ReadBufferSize;  // 0x014 load
    uintptr_t SaveExtra1;     // 0x014 save
  };
  uintptr_t SaveExtra2;  // 0x018 save
  uint8_t Reserved0[0x024 - 0x01C];
  LoadOptionsRecord* LoadOptions;  // 0x024 info
  uint8_t Reserved1[0x038 - 0x028];
  FileInfoRecord* LoadFileInfo;  // 0x038 load
  uint8_t Reserved2[0x36C - 0x03C];
  PrepareBitmapFn PrepareBitmap;  // 0x36C save
  ReleaseBitmapFn ReleaseBitmap;  // 0x370 save
  GetRowFn GetRow;                // 0x374 save
  uint8_t Reserved3[0x8B4 - 0x378];
};

// The entry points of this filter and of its siblings.
typedef int32_t(QV_CDECL* FilterEntryFn)(FilterRequest* request);

QV_STATIC_ASSERT(offsetof(FileInfoRecord, Format) == 0x004, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, Width) == 0x408, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, Height) == 0x40C, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, BitsPerPixel) == 0x410, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, ImageSize) == 0x418, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, Compression) == 0x41C, "FileInfoRecord layout");
QV_STATIC_ASSERT(offsetof(FileInfoRecord, FromTiffPreview) == 0x450, "FileInfoRecord layout");
QV_STATIC_ASSERT(sizeof(FileInfoRecord) >= FILE_INFO_RECORD_SIZE, "FileInfoRecord size");
QV_STATIC_ASSERT(offsetof(LoadOptionsRecord, OptionFlags) == 0x00C, "LoadOptionsRecord layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
QV_STATIC_ASSERT(sizeof(FilterRequest) == FILTER_REQUEST_SIZE, "FilterRequest size");
QV_STATIC_ASSERT(offsetof(FilterRequest, FileName) == 0x000, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, Bitmap) == 0x004, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, FileHandle) == 0x008, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, SaveBitsPerPixel) == 0x008, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, InfoFileInfo) == 0x00C, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, RowCallback) == 0x00C, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, CallbackUserData) == 0x010, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, SaveFlags) == 0x010, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, ReadBufferSize) == 0x014, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, SaveExtra1) == 0x014, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, SaveExtra2) == 0x018, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, LoadOptions) == 0x024, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, LoadFileInfo) == 0x038, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, PrepareBitmap) == 0x36C, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, ReleaseBitmap) == 0x370, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(FilterRequest, GetRow) == 0x374, "FilterRequest layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, StructSize) == 0x000, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, Width) == 0x00C, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, Height) == 0x010, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, BitmapFlags) == 0x024, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, ColorCount) == 0x028, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, ViewPerspective) == 0x030, "BitmapRecord layout");
QV_STATIC_ASSERT(offsetof(BitmapRecord, ColorOrder) == 0x034, "BitmapRecord layout");
#endif

#endif

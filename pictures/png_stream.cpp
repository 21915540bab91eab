// libpng reports errors by longjmp: the functions it may jump out of hold
// nothing that needs to be destroyed, and the callbacks never jump (they
// only note that the stream is refused).
#include "png_stream.h"

#include <cstdlib>

#ifdef QV_HAVE_PNG
#include <png.h>

#include <csetjmp>

// Drives libpng's push reader. PngStreamBegin creates the state, PngStreamFeed passes each piece
// to libpng, and libpng calls back into OnHeader and then OnRow, which hand the header and rows to
// the caller. Failed is sticky: once it is set, later feeds are turned away. The stream also
// serves as libpng's memory and progressive pointer, so it must outlive Png. PngStreamEnd is
// needed after a failed feed too, since failing releases nothing.
struct PngStream {
  PngStreamCalls Calls;
  png_structp Png;
  png_infop Info;
  bool Failed;    // libpng met an error, or a call refused
  bool HeaderOk;  // the header was read and taken
};

namespace {

// Allocate and Release are tested separately, so a caller must set both or neither; otherwise one
// heap's block reaches the other's release.
void* AllocateWith(const PngStreamCalls& calls, size_t size) {
  return calls.Allocate != nullptr ? calls.Allocate(calls.Context, size) : std::malloc(size);
}

void ReleaseWith(const PngStreamCalls& calls, void* pointer) {
  if (calls.Release != nullptr)
    calls.Release(calls.Context, pointer);
  else
    std::free(pointer);
}

// libpng requires that an error handler not return. The jump lands in Process, and the message is
// dropped.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  const PngStream* stream = static_cast<const PngStream*>(png_get_mem_ptr(png));
  return size > 0 ? AllocateWith(stream->Calls, size) : nullptr;
}

void Release(png_structp png, png_voidp pointer) {
  const PngStream* stream = static_cast<const PngStream*>(png_get_mem_ptr(png));
  if (pointer != nullptr) ReleaseWith(stream->Calls, pointer);
}

// Palettes to RGB, low depths to 8 bits, tRNS to an alpha channel, 16 bits
// rounded: every row then holds 8-bit samples.
void ExpandTo8Bits(png_structp png, png_infop info, int type, int depth) {
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // The header callback runs when the first IDAT arrives, so a tRNS chunk, which comes before it,
  // is already known here.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Scaling rounds where stripping the low byte would cut: 255 of 65535 becomes 1, not 0.
  if (depth == 16) png_set_scale_16(png);
}

void OnHeader(png_structp png, png_infop info) {
  PngStream* stream = static_cast<PngStream*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  PngStreamHeader header;
  header.Width = width;
  header.Height = height;
  header.Depth = depth;
  header.Palette = type == PNG_COLOR_TYPE_PALETTE;
  header.Interlaced = interlace != PNG_INTERLACE_NONE;
  ExpandTo8Bits(png, info, type, depth);
  png_read_update_info(png, info);
  // Read again after the update: a palette picture with tRNS was type palette above and is RGB
  // with alpha here, 4 channels.
  int expanded = png_get_color_type(png, info);
  header.Colour = (expanded & PNG_COLOR_MASK_COLOR) != 0;
  header.Alpha = (expanded & PNG_COLOR_MASK_ALPHA) != 0;
  header.Channels = png_get_channels(png, info);
  // Holds only for one byte a sample: 100 RGBA pixels must take 400 bytes.
  bool whole = png_get_rowbytes(png, info) == size_t(width) * header.Channels;
  if (header.Interlaced || !whole || !stream->Calls.Header(stream->Calls.Context, header)) {
    stream->Failed = true;
    return;
  }
  stream->HeaderOk = true;
}

void OnRow(png_structp png, png_bytep row, png_uint_32, int) {
  PngStream* stream = static_cast<PngStream*>(png_get_progressive_ptr(png));
  // libpng may go on decoding the rest of the piece after a refusal, so rows are dropped here. The
  // row is libpng's buffer, valid only during the call.
  if (stream->Failed || !stream->HeaderOk || row == nullptr) return;
  if (!stream->Calls.Row(stream->Calls.Context, row)) stream->Failed = true;
}

// Apart from PngStreamFeed so that nothing of its frame is live across the
// jump.
bool Process(PngStream* stream, png_bytep bytes, size_t count) {
  // Set anew for each piece, as a jump target is valid only while its frame is active.
  if (setjmp(png_jmpbuf(stream->Png)) != 0) return false;
  png_process_data(stream->Png, stream->Info, bytes, count);
  return true;
}

}  // namespace

bool PngStreamBuilt() { return true; }

PngStream* PngStreamBegin(const PngStreamCalls& calls, uint32_t maxSide, size_t maxChunkBytes) {
  PngStream* stream = static_cast<PngStream*>(AllocateWith(calls, sizeof(PngStream)));
  if (stream == nullptr) return nullptr;
  *stream = PngStream{calls, nullptr, nullptr, false, false};
  // Calls must be filled in before this, because libpng already allocates through Allocate here.
  stream->Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, stream, OnError, OnWarning, stream, Allocate, Release);
  if (stream->Png != nullptr) stream->Info = png_create_info_struct(stream->Png);
  // Also catches a null Png, as Info then stays null; PngStreamEnd copes with either half missing.
  if (stream->Info == nullptr) {
    PngStreamEnd(stream);
    return nullptr;
  }
  png_set_user_limits(stream->Png, maxSide, maxSide);
  png_set_chunk_malloc_max(stream->Png, maxChunkBytes);
  png_set_progressive_read_fn(stream->Png, stream, OnHeader, OnRow, nullptr);
  return stream;
}

bool PngStreamFeed(PngStream* stream, const uint8_t* bytes, size_t count) {
  if (stream->Failed) return false;
  if (!Process(stream, const_cast<png_bytep>(bytes), count)) stream->Failed = true;
  // A refusal by a callback sets Failed although Process returned true.
  return !stream->Failed;
}

void PngStreamEnd(PngStream* stream) {
  if (stream == nullptr) return;
  if (stream->Png != nullptr)
    png_destroy_read_struct(&stream->Png, stream->Info != nullptr ? &stream->Info : nullptr, nullptr);
  // Copied because the stream holding Calls is itself the block released. libpng's state has to go
  // first, as Release reads the stream.
  PngStreamCalls calls = stream->Calls;
  ReleaseWith(calls, stream);
}

#else

struct PngStream {};

bool PngStreamBuilt() { return false; }
PngStream* PngStreamBegin(const PngStreamCalls&, uint32_t, size_t) { return nullptr; }
bool PngStreamFeed(PngStream*, const uint8_t*, size_t) { return false; }
void PngStreamEnd(PngStream*) {}

#endif

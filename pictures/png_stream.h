// A PNG read as its bytes arrive (libpng's progressive reader), for a
// reader that gets the file in pieces: the PostScript sibling's transparent
// page through its pipe. Every sample comes out as 8 bits (palettes and
// transparency as RGB and alpha, low depths expanded, 16 bits rounded), each
// row handed on whole and in order. Memory comes from the caller's
// allocator, so that a sibling's leaks are the kernel's to see.
#ifndef QV_PICTURES_PNG_STREAM_H
#define QV_PICTURES_PNG_STREAM_H

#include <cstddef>
#include <cstdint>

// What the header says, and what the rows then hold.
struct PngStreamHeader {
  uint32_t Width, Height;
  int Depth;        // bits a sample as stored: 1, 2, 4, 8 or 16
  bool Palette;     // stored as palette indexes
  bool Colour;      // the rows are RGB (else grey)
  bool Alpha;       // the rows end each pixel with alpha
  bool Interlaced;  // Adam7: refused, as this reader hands rows on in order only
  uint32_t Channels;
};

struct PngStreamCalls {
  // The header: false refuses the file, and nothing more is read.
  bool (*Header)(void* context, const PngStreamHeader& header);
  // One row of Width pixels of Channels bytes: false stops the reading.
  bool (*Row)(void* context, const uint8_t* row);
  void* Context;
  // Where libpng's memory and the reader's own come from; null: malloc.
  void* (*Allocate)(void* context, size_t size);
  void (*Release)(void* context, void* pointer);
};

struct PngStream;

// Whether this build reads PNG streams (it has a libpng it can link).
bool PngStreamBuilt();

// Null when there is no memory, or no libpng in this build. No side may be
// larger than maxSide, no chunk's data larger than maxChunkBytes.
PngStream* PngStreamBegin(const PngStreamCalls& calls, uint32_t maxSide, size_t maxChunkBytes);
// False once the stream is damaged, an interlaced or refused file, or a call
// stopped it: nothing more is read.
bool PngStreamFeed(PngStream* stream, const uint8_t* bytes, size_t count);
void PngStreamEnd(PngStream* stream);

#endif

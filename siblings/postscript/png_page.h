// A transparent page comes from Ghostscript as a PNG of 8-bit RGBA: read
// here as it arrives through the pipe (libpng's progressive reader), each
// row handed on whole. Its buffers are the kernel's.
#ifndef QVPDF_PNG_PAGE_H
#define QVPDF_PNG_PAGE_H

#include <cstdint>

struct PngPageCalls {
  // The page's size, from its header: false refuses the page.
  bool (*Header)(void* context, int32_t width, int32_t height);
  // One row of Width pixels, red, green, blue, alpha: false stops the page.
  bool (*Row)(void* context, const uint8_t* rgba);
  void* Context;
};

struct PngPage;

// Null when there is no memory, or no libpng in this build.
PngPage* PngPageBegin(const PngPageCalls& calls);
// False once the stream is no PNG of 8-bit RGBA of at most PAGE_MAX_SIDE a
// side, or a call refused: nothing more is read.
bool PngPageFeed(PngPage* png, const uint8_t* bytes, uint32_t count);
void PngPageEnd(PngPage* png);

#endif

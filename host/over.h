// A colour sample laid over a background by its alpha, as every host of
// qveps lays it: straight (not premultiplied) alpha, rounded to the nearest
// level. One formula, so that a transparent picture flattened anywhere is
// the same picture. C and C++.
#ifndef QV_OVER_H
#define QV_OVER_H

#include <stdint.h>

// value, background: the sample and what it lies on; alpha: 0 transparent, 255 opaque.
static inline uint8_t OverBackground(uint32_t value, uint32_t alpha, uint32_t background) {
  return (uint8_t)((value * alpha + background * (255u - alpha) + 127u) / 255u);
}

#endif

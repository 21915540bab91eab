// The light a CMYK sample gives as every host of qveps makes it: one ink
// over white paper thinned by the black, rounded to the nearest level. One
// formula, so that a CMYK picture shown as RGB anywhere is the same RGB.
// C and C++.
#ifndef QV_INK_H
#define QV_INK_H

#include <stdint.h>

// ink: cyan, magenta or yellow; black: the black ink; 0 is no ink, 255 full.
static inline uint8_t InkToLight(uint32_t ink, uint32_t black) {
  return (uint8_t)(((255u - ink) * (255u - black) + 127u) / 255u);
}

#endif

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

/* The inks that give a colour's light, the black taking what the three
 * share: InkToLight's inverse, to within rounding. rgb: red, green, blue;
 * cmyk: cyan, magenta, yellow, black. */
static inline void LightToInks(const uint8_t* rgb, uint8_t* cmyk) {
  uint32_t most = rgb[0] > rgb[1] ? rgb[0] : rgb[1];
  if (rgb[2] > most) most = rgb[2];
  cmyk[3] = (uint8_t)(255u - most);
  for (int i = 0; i < 3; ++i) cmyk[i] = most == 0 ? 0 : (uint8_t)(255u - (rgb[i] * 255u + most / 2) / most);
}

#endif

// The grey level of a colour as every host and sibling of qveps makes it:
// the weights of broadcast luma, rounded to the nearest level. One formula,
// so that a picture made grey anywhere is the same grey. C and C++.
#ifndef QV_LUMA_H
#define QV_LUMA_H

#include <stdint.h>

// rgb: red, green and blue.
static inline uint8_t LumaOf(const uint8_t* rgb) {
  return (uint8_t)((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

#endif

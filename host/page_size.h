/* The pixels a page of `width` x `height` points is drawn at, as every host
 * and sibling of qveps sizes it: at a resolution, each side to the nearest
 * pixel; at a size asked in pixels, one side alone keeping the page's
 * shape, both giving exactly that size, or with `fit` the largest size of
 * the page's shape within them; never less than a pixel a side. One rule,
 * so that a picture asked for at a size is that size whoever draws it.
 * C and C++. */
#ifndef QV_PAGE_SIZE_H
#define QV_PAGE_SIZE_H

#include <math.h>

/* A side of `points` at `scale` pixels a point: to the nearest pixel, at
 * least one, at most `most`. */
static inline double QvScaledSide(double points, double scale, double most) {
  double side = floor(points * scale + 0.5);
  return side < 1 ? 1 : side > most ? most : side;
}

/* The page at a resolution of pixels per inch on each axis. */
static inline void QvPageAtResolution(double width, double height, double xResolution, double yResolution, double* w,
                                      double* h) {
  *w = floor(width * xResolution / 72.0 + 0.5);
  *h = floor(height * yResolution / 72.0 + 0.5);
}

/* The page at a size asked in pixels (0: that side not asked; at least one
 * is asked). */
static inline void QvPageAtSize(double width, double height, double askedWidth, double askedHeight, int fit, double* w,
                                double* h) {
  *w = askedWidth;
  *h = askedHeight;
  if (askedWidth > 0 && askedHeight > 0 && fit) {
    double scale = fmin(askedWidth / width, askedHeight / height);
    *w = QvScaledSide(width, scale, askedWidth);
    *h = QvScaledSide(height, scale, askedHeight);
  } else if (askedWidth > 0 && askedHeight <= 0) {
    *h = QvScaledSide(height, askedWidth / width, INFINITY);
  } else if (askedHeight > 0 && askedWidth <= 0) {
    *w = QvScaledSide(width, askedHeight / height, INFINITY);
  }
}

#endif

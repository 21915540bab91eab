// Pictures scaled by pixman, the library's one resampler: the previews the
// EPS writer makes, and pictures a host asks for at a size the filter did
// not decode them at.
#ifndef QV_PICTURES_SCALING_H
#define QV_PICTURES_SCALING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qveps {

// Rows of Channels bytes a pixel (any number of channels, each scaled on
// its own), Stride bytes apart.
struct Pixels8 {
  const uint8_t* Pixels;
  size_t Stride;
  uint32_t Width, Height;
  uint32_t Channels;
};

// How new pixels are made from old ones where the picture grows: each an
// average of the old pixels under it (the old pixels' blocks, as a preview
// shows them), or a linear blend between them. Where it shrinks, always
// the average.
enum class Growth { Blocks, Smooth };

// Whether this build has pixman to scale with; when not, *why says so.
bool ScalingBuilt(std::string* why);

// The picture at width x height, rows packed, into *to; false with words
// when it cannot be (no pixman, sizes pixman cannot address, no memory).
bool ScalePixels(const Pixels8& from, uint32_t width, uint32_t height, Growth growth, std::vector<uint8_t>* to,
                 std::string* error);

}  // namespace qveps

#endif

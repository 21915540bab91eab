// One channel at a time as pixman's 8-bit alpha images, which it filters
// exactly as it filters colour, with no premultiplying to undo.
#include "scaling.h"

#include <climits>
#include <cstdlib>
#include <new>

#ifdef QV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace qveps {

#ifndef QV_HAVE_PIXMAN

bool ScalingBuilt(std::string* why) {
  if (why != nullptr) *why = "this build of qveps has no pixman to scale pictures with";
  return false;
}

// Borrows ScalingBuilt's false and its words, so both report the same reason and *to is left as it
// was.
bool ScalePixels(const Pixels8&, uint32_t, uint32_t, Growth, std::vector<uint8_t>*, std::string* error) {
  return ScalingBuilt(error);
}

#else

namespace {

// Rounds a row of one-byte pixels up to whole 32-bit words, since pixman wants strides in
// multiples of four: width 5 takes 8 bytes, width 8 stays 8.
size_t PaddedRow(uint32_t width) { return (size_t(width) + 3) & ~size_t(3); }

// The filter for a scale of `factor` old pixels to a new one on each axis.
bool SetFilter(pixman_image_t* source, double factorX, double factorY, Growth growth) {
  pixman_transform_t transform;
  // pixman's transform leads from target to source, so the factor is old size over new: 100 pixels
  // made 50 give 2.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(factorX), pixman_double_to_fixed(factorY));
  if (!pixman_image_set_transform(source, &transform)) return false;
  // Past the edge the edge pixels repeat, so the edges do not darken.
  pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  // Chosen for each axis apart: 100x100 made 200x50 has factors 0.5 and 2, so Smooth blends across
  // and averages down.
  auto kernel = [growth](double factor, pixman_kernel_t* reconstruct, pixman_kernel_t* sample) {
    bool blend = factor < 1 && growth == Growth::Smooth;
    *reconstruct = blend ? PIXMAN_KERNEL_LINEAR : PIXMAN_KERNEL_BOX;
    *sample = blend ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_BOX;
  };
  pixman_kernel_t reconstructX, sampleX, reconstructY, sampleY;
  kernel(factorX, &reconstructX, &sampleX);
  kernel(factorY, &reconstructY, &sampleY);
  int count = 0;
  // A factor below 1 is raised to 1 so that the filter never spans less than one old pixel. The
  // two 4s are subsample bits, giving 16 filter phases an axis.
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(factorX < 1 ? 1 : factorX), pixman_double_to_fixed(factorY < 1 ? 1 : factorY),
      reconstructX, reconstructY, sampleX, sampleY, 4, 4);
  if (parameters == nullptr) return false;
  bool ok = pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  // pixman keeps its own copy of the parameters, so they are freed whether or not it took them.
  std::free(parameters);
  return ok;
}

// Gathers one channel into `in`, scales it into `out`, then scatters it to its place in the
// interleaved `to`. The caller sizes all three buffers; `in` and `out` serve each channel in turn.
bool ScaleChannel(const Pixels8& from, uint32_t channel, uint32_t width, uint32_t height, Growth growth,
                  std::vector<uint32_t>* in, std::vector<uint32_t>* out, uint8_t* to) {
  size_t inRow = PaddedRow(from.Width), outRow = PaddedRow(width);
  uint8_t* inBytes = reinterpret_cast<uint8_t*>(in->data());
  for (uint32_t y = 0; y < from.Height; ++y) {
    const uint8_t* row = from.Pixels + size_t(y) * from.Stride + channel;
    for (uint32_t x = 0; x < from.Width; ++x) inBytes[size_t(y) * inRow + x] = row[size_t(x) * from.Channels];
  }
  pixman_image_t* source =
      pixman_image_create_bits(PIXMAN_a8, int(from.Width), int(from.Height), in->data(), int(inRow));
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8, int(width), int(height), out->data(), int(outRow));
  bool ok = source != nullptr && target != nullptr &&
            SetFilter(source, double(from.Width) / width, double(from.Height) / height, growth);
  // SRC replaces the target's bytes, so nothing of the previous channel in `out` shows through.
  if (ok) pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, int(width), int(height));
  // The images only borrow the vectors' memory; unref frees the image objects alone.
  if (source != nullptr) pixman_image_unref(source);
  if (target != nullptr) pixman_image_unref(target);
  const uint8_t* outBytes = reinterpret_cast<const uint8_t*>(out->data());
  for (uint32_t y = 0; ok && y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      to[(size_t(y) * width + x) * from.Channels + channel] = outBytes[size_t(y) * outRow + x];
  return ok;
}

}  // namespace

bool ScalingBuilt(std::string*) { return true; }

bool ScalePixels(const Pixels8& from, uint32_t width, uint32_t height, Growth growth, std::vector<uint8_t>* to,
                 std::string* error) {
  // pixman counts rows' bytes and sizes in int.
  uint64_t most = uint64_t(INT_MAX);
  // The order matters: once the padded target is known to fit an int, width * height * Channels
  // cannot overflow 64 bits. Zero sizes are refused here too, before they can divide.
  if (from.Width == 0 || from.Height == 0 || width == 0 || height == 0 || from.Channels == 0 ||
      uint64_t(PaddedRow(from.Width)) * from.Height > most || uint64_t(PaddedRow(width)) * height > most ||
      uint64_t(width) * height * from.Channels > most) {
    *error = "the picture is too large to scale";
    return false;
  }
  try {
    // Counted in 32-bit words, which also gives pixman the alignment it needs: 5x3 takes 8 / 4 * 3
    // = 6 words.
    std::vector<uint32_t> in(PaddedRow(from.Width) / 4 * from.Height), out(PaddedRow(width) / 4 * height);
    to->assign(size_t(width) * height * from.Channels, 0);
    for (uint32_t channel = 0; channel < from.Channels; ++channel)
      if (!ScaleChannel(from, channel, width, height, growth, &in, &out, to->data())) {
        *error = "pixman could not scale the picture";
        // *to keeps its full size here, with the channels already scaled filled in and the rest
        // zero.
        return false;
      }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to scale the picture";
    return false;
  }
  return true;
}

#endif

}  // namespace qveps

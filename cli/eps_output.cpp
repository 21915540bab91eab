#include "eps_output.h"

#include <vector>

namespace {

// Bilevel pixels (grey bytes of 0 or 255) as one bit each, the first in the
// high bit, 1 white.
std::vector<uint8_t> PackBits(const Picture& picture) {
  size_t width = size_t(picture.Width), rowBytes = (width + 7) / 8;
  std::vector<uint8_t> bits(rowBytes * size_t(picture.Height), 0);
  for (size_t y = 0; y < size_t(picture.Height); ++y) {
    const uint8_t* in = picture.Pixels.data() + y * width;
    uint8_t* out = bits.data() + y * rowBytes;
    for (size_t x = 0; x < width; ++x)
      if (in[x] >= 128) out[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return bits;
}

int FormatOf(ColourModel model) {
  switch (model) {
    case MODEL_BILEVEL: return QVEPS_FMT_G1;
    case MODEL_RGB: return QVEPS_FMT_RGB8;
    case MODEL_CMYK: return QVEPS_FMT_CMYK8;
    default: return QVEPS_FMT_G8;
  }
}

}  // namespace

bool WrittenByTheFilter(const Picture& picture, const Options& options) {
  return picture.Model == MODEL_GREY && !picture.Alpha && !AsksEpsWriter(options) && picture.ResolutionX <= 0;
}

int WriteEpsPicture(qveps_ctx* ctx, const std::string& path, const Picture& picture, const Options& options,
                    const std::string& title) {
  const uint32_t width = uint32_t(picture.Width), height = uint32_t(picture.Height);
  if (WrittenByTheFilter(picture, options))
    return qveps_write_eps(ctx, path.c_str(), picture.Pixels.data(), 0, width, height, QVEPS_FMT_G8, nullptr);
  qveps_eps_options eps;
  qveps_eps_options_init(&eps);
  if (options.EpsLevel != 0) eps.level = options.EpsLevel;
  if (options.Preview > 0) eps.preview = options.Preview;
  // --density wins over the picture's own resolution; neither is 96.
  eps.x_density = options.DensityX > 0 ? options.DensityX : picture.ResolutionX > 0 ? picture.ResolutionX : 0;
  eps.y_density = options.DensityY > 0 ? options.DensityY : picture.ResolutionY > 0 ? picture.ResolutionY : 0;
  eps.background = BackgroundOf(options);
  if (!title.empty()) eps.title = title.c_str();
  if (!picture.Jpeg.empty()) {
    eps.jpeg = picture.Jpeg.data();
    eps.jpeg_size = picture.Jpeg.size();
  }
  int format = picture.Alpha ? (picture.Model == MODEL_RGB ? QVEPS_FMT_RGBA8 : QVEPS_FMT_GA8) : FormatOf(picture.Model);
  if (picture.Model == MODEL_BILEVEL) {
    std::vector<uint8_t> bits = PackBits(picture);
    return qveps_write_eps(ctx, path.c_str(), bits.data(), 0, width, height, format, &eps);
  }
  return qveps_write_eps(ctx, path.c_str(), picture.Pixels.data(), 0, width, height, format, &eps);
}

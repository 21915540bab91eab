// WebP input and output through libwebp.
#include "webp_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef QV_HAVE_WEBP
#include <webp/decode.h>
#include <webp/encode.h>
#endif

bool LooksLikeWebp(const uint8_t* head, size_t size) {
  return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

#ifdef QV_HAVE_WEBP
namespace {

// The headers that give a WebP's size fit in this many bytes.
const size_t kHeaderBytes = 64;
const int kMostSide = WEBP_MAX_DIMENSION;

// The size the headers claim, for the guard before the file is read whole.
PictureResult GuardHeader(std::FILE* file, uint64_t maxPixels, std::string* error) {
  uint8_t head[kHeaderBytes];
  size_t got = PeekHead(file, head, sizeof head);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(head, got, &features) != VP8_STATUS_OK) return PICTURE_OK;  // said after the whole read
  return CheckGeometry(features.width, features.height, maxPixels, error);
}

uint32_t Little(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The bytes of a lossy image's first partition that the file holds: the
// modes of every macroblock are coded there, each block's taking more than
// a bit whatever the coder's odds. 0 where no VP8 chunk is found.
uint64_t FirstPartitionBytes(const std::vector<uint8_t>& bytes) {
  const size_t kFrameHeader = 10;  // the frame tag, the start code, the sizes
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint64_t size = Little(&bytes[at + 4], 4), data = at + 8;
    if (std::memcmp(&bytes[at], "VP8 ", 4) == 0) {
      uint64_t held = std::min<uint64_t>(size, bytes.size() - data);
      if (held < kFrameHeader) return 0;
      uint64_t claimed = Little(&bytes[data], 3) >> 5;
      return std::min(claimed, held - kFrameHeader);
    }
    uint64_t next = data + size + (size & 1);  // chunks are padded to even sizes
    if (next > bytes.size()) return 0;
    at = size_t(next);
  }
  return 0;
}

const uint64_t kPixelsAMacroblock = 256, kMacroblocksAByte = 8;

// A lossy image whose first partition cannot hold its macroblocks refused
// before the room for its pixels is made.
PictureResult HoldsMacroblocks(const std::vector<uint8_t>& bytes, const WebPBitstreamFeatures& features,
                               std::string* error) {
  uint64_t blocks = ((uint64_t(features.width) + 15) / 16) * ((uint64_t(features.height) + 15) / 16);
  uint64_t partition = FirstPartitionBytes(bytes);
  if (partition == 0 || blocks <= (partition + 1) * kMacroblocksAByte) return PICTURE_OK;
  *error = "the WebP file is cut short: its " + std::to_string(partition) + " bytes of macroblock modes hold at most " +
           std::to_string((partition + 1) * kMacroblocksAByte * kPixelsAMacroblock) + " of its " +
           std::to_string(features.width) + " x " + std::to_string(features.height) + " pixels";
  return PICTURE_UNREADABLE;
}

// Lossy images decoded straight into the picture: libwebp needs no more
// than a few rows of macroblocks besides.
bool DecodeLossy(const std::vector<uint8_t>& bytes, Picture* picture) {
  RowOf(picture, picture->Height - 1);
  int stride = picture->Width * picture->Channels;
  uint8_t* pixels = picture->Pixels.data();
  size_t size = picture->Pixels.size();
  return picture->Alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels, size, stride) != nullptr
                        : WebPDecodeRGBInto(bytes.data(), bytes.size(), pixels, size, stride) != nullptr;
}

// A lossless image's codes may take no bits at all, so its size bounds
// nothing: libwebp decodes it into memory of its own, committed as the rows
// come (it holds the whole image as it decodes anyway), and the rows are
// then copied into the picture, made only once libwebp's own image is gone.
PictureResult DecodeLossless(const std::vector<uint8_t>& bytes, const WebPBitstreamFeatures& features,
                             uint64_t maxPixels, Picture* picture, std::string* error) {
  int width = 0, height = 0;
  bool alpha = features.has_alpha != 0;
  uint8_t* decoded = alpha ? WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height)
                           : WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
  if (decoded == nullptr || width != features.width || height != features.height) {
    WebPFree(decoded);
    *error = "the WebP file is damaged or truncated";
    return PICTURE_UNREADABLE;
  }
  PictureResult result = NewPicture(picture, width, height, MODEL_RGB, alpha, maxPixels, error);
  size_t stride = size_t(width) * size_t(picture->Channels);
  for (int32_t y = 0; result == PICTURE_OK && y < height; ++y)
    std::memcpy(RowOf(picture, y), decoded + y * stride, stride);
  WebPFree(decoded);
  if (result != PICTURE_OK) *picture = Picture();
  return result;
}
}  // namespace

PictureResult ReadWebp(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  PictureResult result = GuardHeader(file, maxPixels, error);
  if (result != PICTURE_OK) return result;
  std::vector<uint8_t> bytes;
  WebPBitstreamFeatures features;
  if (!ReadWholeFile(file, &bytes) || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    *error = "not a WebP file libwebp can read";
    return PICTURE_UNREADABLE;
  }
  if (features.has_animation) {
    *error = "the WebP file is an animation, which this host does not read";
    return PICTURE_UNREADABLE;
  }
  result = CheckGeometry(features.width, features.height, maxPixels, error);
  if (result == PICTURE_OK && features.format == 2) return DecodeLossless(bytes, features, maxPixels, picture, error);
  if (result == PICTURE_OK) result = HoldsMacroblocks(bytes, features, error);
  if (result == PICTURE_OK)
    result = NewPicture(picture, features.width, features.height, MODEL_RGB, features.has_alpha != 0, maxPixels, error);
  if (result != PICTURE_OK) return result;
  if (DecodeLossy(bytes, picture)) return PICTURE_OK;
  *picture = Picture();
  *error = "the WebP file is damaged or truncated";
  return PICTURE_UNREADABLE;
}

namespace {

int WriteToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(picture->custom_ptr)) == size;
}

const char* EncoderWords(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_WRITE: return "the file could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the picture is too large for a WebP file";
    default: return "the picture could not be encoded";
  }
}

// Drawn pictures lossless, where their flat fills and edges cost little and
// lossy coding would blur them; photographs lossy at the quality asked. The
// colours under transparent pixels are kept, so lossless is exact.
bool EncodeWebp(const Picture& source, int quality, std::FILE* file, std::string* error) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    *error = "libwebp: the library does not match its headers";
    return false;
  }
  config.lossless = LooksDrawn(source) ? 1 : 0;
  config.quality = config.lossless ? 75 : float(quality);
  config.exact = 1;
  // libwebp's own second thread: the same file, a fifth sooner.
  config.thread_level = 1;
  picture.use_argb = config.lossless;
  picture.width = source.Width;
  picture.height = source.Height;
  picture.writer = WriteToFile;
  picture.custom_ptr = file;
  int stride = source.Width * source.Channels;
  bool ok = source.Alpha ? WebPPictureImportRGBA(&picture, source.Pixels.data(), stride)
                         : WebPPictureImportRGB(&picture, source.Pixels.data(), stride);
  ok = ok && WebPEncode(&config, &picture);
  if (!ok) *error = std::string("libwebp: ") + EncoderWords(picture.error_code);
  WebPPictureFree(&picture);
  return ok;
}
}  // namespace

PictureResult WriteWebp(const std::string& path, const Picture& picture, const WriteSettings& settings,
                        std::string* error) {
  if (picture.Width > kMostSide || picture.Height > kMostSide) {
    *error = "a WebP file holds at most " + std::to_string(kMostSide) + " x " + std::to_string(kMostSide) + " pixels";
    return PICTURE_NOT_WRITTEN;
  }
  return WriteThroughStream(path, error,
                            [&](std::FILE* file) { return EncodeWebp(picture, settings.Quality, file, error); });
}
#else
// Never called: the table refuses a kind that is not built before its
// reader or writer.
PictureResult ReadWebp(std::FILE*, uint64_t, Picture*, std::string*) { return PICTURE_UNREADABLE; }
PictureResult WriteWebp(const std::string&, const Picture&, const WriteSettings&, std::string*) {
  return PICTURE_NOT_WRITTEN;
}
#endif

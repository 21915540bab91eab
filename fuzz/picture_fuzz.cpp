// The command-line host's picture readers on arbitrary bytes: the kind the
// first bytes show is read under a small pixel guard. A refusal must say
// why; a picture read must be whole (its layout agrees with its model, its
// alpha and its pixels), a JPEG's bytes kept, every conversion must keep it
// whole, and it must come back unchanged from the writers that keep all of
// it (PAM and, where built, TIFF) and from PNG after the conversions PNG
// asks for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_host.h"
#include "picture_formats.h"

using namespace fuzzhost;

namespace {

// Small enough that every read is fast, large enough for any header's
// geometry to be tried.
const uint64_t kMaxPixels = uint64_t(1) << 20;
// Pictures this small are also written and read back.
const size_t kRoundTripPixels = 1 << 14;

std::string Scratch(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/picture-" + std::to_string(::getpid()) + "." + name;
}

void ExpectWhole(const Picture& p, const char* where) {
  size_t pixels = size_t(p.Width) * size_t(p.Height);
  bool alphaAllowed = p.Model == MODEL_GREY || p.Model == MODEL_RGB;
  if (p.Channels != ColourChannels(p.Model) + (p.Alpha ? 1 : 0) || (p.Alpha && !alphaAllowed) ||
      p.Pixels.size() != pixels * size_t(p.Channels) || p.Width <= 0 || p.Height <= 0)
    Fail("%s: a %d x %d picture of model %d, alpha %d, %d channels and %zu bytes", where, p.Width, p.Height, p.Model,
         p.Alpha, p.Channels, p.Pixels.size());
  if (p.Model == MODEL_BILEVEL)
    for (uint8_t v : p.Pixels)
      if (v != 0 && v != 255) Fail("%s: a bilevel pixel of %d", where, v);
}

// The conversions keep a picture whole and do what they say.
void ExpectConversions(const Picture& picture) {
  if (picture.Model == MODEL_BILEVEL && !PictureIsBilevel(picture)) Fail("a bilevel picture is not bilevel");
  Picture grey = picture, colour = picture, flat = picture;
  MakeGrey(&grey);
  ExpectWhole(grey, "made grey");
  if (grey.Model != MODEL_GREY || PictureHasColour(grey) || grey.Alpha != picture.Alpha) Fail("made grey, not grey");
  MakeColour(&colour);
  ExpectWhole(colour, "made colour");
  if (colour.Model != MODEL_RGB || PictureHasColour(colour) != PictureHasColour(picture)) Fail("made colour, changed");
  FlattenToGreyOrRgb(&flat);
  ExpectWhole(flat, "flattened");
  if (flat.Alpha || (flat.Model != MODEL_GREY && flat.Model != MODEL_RGB)) Fail("flattened, not grey or RGB");
  if (!picture.Alpha && picture.Model == MODEL_GREY && flat.Pixels != picture.Pixels) Fail("flat grey changed");
}

// The picture written as the kind and read back is the same picture.
void ExpectRoundTrip(PictureKind kind, const Picture& picture, const char* name) {
  if (!KindBuilt(kind)) return;
  Picture fitted = picture;
  FitPicture(kind, &fitted);
  ExpectWhole(fitted, name);
  std::string path = Scratch(name), error;
  WriteSettings settings;
  if (WritePicture(kind, path, fitted, settings, &error) != PICTURE_OK) Fail("%s not written: %s", name, error.c_str());
  Picture back;
  PictureKind sniffed = PICTURE_UNKNOWN;
  if (!SniffPicture(path, &sniffed) || ReadPicture(path, sniffed, kMaxPixels, &back, &error) != PICTURE_OK)
    Fail("%s not read back: %s", name, error.c_str());
  std::remove(path.c_str());
  if (back.Width != fitted.Width || back.Height != fitted.Height || back.Model != fitted.Model ||
      back.Alpha != fitted.Alpha || back.Pixels != fitted.Pixels)
    Fail("%s reads back as another picture", name);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  std::string path = Scratch("input");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
    Fail("the input could not be written");
  PictureKind kind = PICTURE_UNKNOWN;
  if (!SniffPicture(path, &kind)) Fail("the input could not be read");
  if (!HostReads(kind)) return 0;
  Picture picture;
  std::string error;
  PictureResult result = ReadPicture(path, kind, kMaxPixels, &picture, &error);
  std::remove(path.c_str());
  if (result != PICTURE_OK) {
    if (error.empty()) Fail("a refusal (%d) without words", result);
    return 0;
  }
  ExpectWhole(picture, "the picture read");
  // A JPEG turned upright as its Exif says is no longer its own bytes.
  bool turned = IsTurned(picture.TurnedFrom);
  if (kind == PICTURE_JPEG && !turned &&
      (picture.Jpeg.size() != size || std::memcmp(picture.Jpeg.data(), data, size) != 0))
    Fail("a JPEG's own bytes are not kept");
  if (turned && !picture.Jpeg.empty()) Fail("a turned picture keeps its file's bytes");
  ExpectConversions(picture);
  if (size_t(picture.Width) * size_t(picture.Height) > kRoundTripPixels) return 0;
  ExpectRoundTrip(PICTURE_PAM, picture, "PAM");
  ExpectRoundTrip(PICTURE_TIFF, picture, "TIFF");
  ExpectRoundTrip(PICTURE_PNG, picture, "PNG");
  return 0;
}

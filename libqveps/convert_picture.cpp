// Pictures held in memory, read from a file or given as pixels, written as
// EPS or as another picture: in the model --colorspace asks or the kind
// keeps, alpha kept or laid on the background, with a warning for each
// thing the output cannot keep.
#include <cstdio>
#include <cstring>
#include <vector>

#include "conversion.h"
#include "paths.h"

namespace qveps {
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

int FormatOf(const Picture& picture) {
  if (picture.Alpha) return picture.Model == MODEL_RGB ? QVEPS_FMT_RGBA8 : QVEPS_FMT_GA8;
  switch (picture.Model) {
    case MODEL_BILEVEL: return QVEPS_FMT_G1;
    case MODEL_RGB: return QVEPS_FMT_RGB8;
    case MODEL_CMYK: return QVEPS_FMT_CMYK8;
    default: return QVEPS_FMT_G8;
  }
}

// "white", "black" or "#336699".
std::string ColourWords(uint32_t colour) {
  if (colour == 0xFFFFFF) return "white";
  if (colour == 0) return "black";
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", unsigned(colour & 0xFFFFFF));
  return text;
}

// The picture in the model the colour space asks, where pictures are
// converted to it: grey and RGB; light is never made inks.
void AskedColourSpace(Conversion* c, Picture* picture) {
  switch (AskedModel(c)) {
    case MODEL_GREY + 1: MakeGrey(picture); break;
    case MODEL_RGB + 1: MakeColour(picture); break;
    case MODEL_CMYK + 1:
      if (picture->Model != MODEL_CMYK)
        SayOfOutput(c, QVEPS_WARNING_OPTION_IGNORED,
                    "the colour space cmyk asked for does not apply: a picture of light is not made inks here");
      break;
    default: break;
  }
}

int PictureFailure(Conversion* c, PictureResult result, int otherwise, const std::string& error) {
  int status = result == PICTURE_TOO_LARGE ? QVEPS_ETOOLARGE : result == PICTURE_NO_MEMORY ? QVEPS_ENOMEM : otherwise;
  return Fail(c->Ctx, status, error, status == QVEPS_EREAD ? STATUS_FILE_READ : STATUS_FAILURE);
}

WriteSettings SettingsOf(const qveps_request& request) {
  WriteSettings settings;
  settings.PngLevel = request.PngLevel;
  settings.Quality = request.Quality;
  return settings;
}

// The file-write settings of the library's writers for the duration of a
// write into a file the conversion already set aside.
struct InPlace {
  explicit InPlace(qveps_ctx* ctx) : Ctx(ctx), Was(ctx->WriteInPlace) { ctx->WriteInPlace = true; }
  ~InPlace() { Ctx->WriteInPlace = Was; }
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;
  qveps_ctx* Ctx;
  bool Was;
};

// The filter's own writer takes a grey picture that nothing more is asked of.
bool WrittenByTheFilter(const Picture& picture, const qveps_request& request) {
  return picture.Model == MODEL_GREY && !picture.Alpha && !AsksEpsWriter(request) && picture.ResolutionX <= 0;
}

}  // namespace

std::string AKind(PictureKind kind) {
  std::string label = LabelOf(kind);
  bool vowel = !label.empty() && std::string("AEIOU").find(label[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + label;
}

int AskedModel(const Conversion* c) { return c->Request->ColourSpace; }

void SayOfOutput(Conversion* c, int kind, const std::string& words) { Warn(c->Ctx, kind, words, QVEPS_SAID_OF_OUTPUT); }

void WarnGrey(Conversion* c, bool colour) {
  if (!colour || WrittenInColour(c->Kind, true)) return;
  SayOfOutput(c, QVEPS_WARNING_MADE_GREY,
              "the colour picture is written as grey (" + AKind(c->Kind) + " holds grey only)");
}

void WarnAlpha(Conversion* c, bool alpha) {
  if (!alpha || KeepsAlpha(c->Kind)) return;
  SayOfOutput(c, QVEPS_WARNING_ALPHA_COMPOSED,
              "the transparent picture is laid on " + ColourWords(BackgroundOf(*c->Request)) + " (" + AKind(c->Kind) +
                  " holds no transparency)");
}

// A picture its file stores turned is read upright, as viewers show it,
// which its pixels as stored are not.
void WarnTurned(Conversion* c, int orientation) {
  if (!IsTurned(orientation)) return;
  Warn(c->Ctx, QVEPS_WARNING_TURNED,
       "the picture is " + TurningWords(orientation) + ", as the file's orientation tag (" +
           std::to_string(orientation) + ") says it is shown",
       QVEPS_SAID_OF_INPUT);
}

int WriteEpsPicture(Conversion* c, const std::string& path, const Picture& picture) {
  const qveps_request& r = *c->Request;
  const uint32_t width = uint32_t(picture.Width), height = uint32_t(picture.Height);
  InPlace inPlace(c->Ctx);
  SetPhase(c->Ctx, "saving", width, height);
  if (WrittenByTheFilter(picture, r))
    return WriteEpsPixels(c->Ctx, path.c_str(), picture.Pixels.data(), 0, width, height, QVEPS_FMT_G8, nullptr);
  qveps_eps_options eps;
  qveps_eps_options_init(&eps);
  if (r.EpsLevel != 0) eps.level = r.EpsLevel;
  if (r.Preview > 0) eps.preview = r.Preview;
  eps.preview_depth = r.PreviewDepth;
  if (Given(r, "preview-depth") && r.Preview != QVEPS_PREVIEW_EPSI)
    SayOfOutput(c, QVEPS_WARNING_OPTION_IGNORED,
                "the preview depth asked for does not apply: only an EPSI preview has one");
  // The density asked wins over the picture's own resolution; neither is 96.
  eps.x_density = r.DensityX > 0 ? r.DensityX : picture.ResolutionX > 0 ? picture.ResolutionX : 0;
  eps.y_density = r.DensityY > 0 ? r.DensityY : picture.ResolutionY > 0 ? picture.ResolutionY : 0;
  eps.background = BackgroundOf(r);
  eps.title = c->Title.c_str();
  if (!picture.Jpeg.empty()) {
    eps.jpeg = picture.Jpeg.data();
    eps.jpeg_size = picture.Jpeg.size();
  }
  int format = FormatOf(picture);
  if (picture.Model == MODEL_BILEVEL && !picture.Alpha) {
    std::vector<uint8_t> bits = PackBits(picture);
    return WriteEpsPixels(c->Ctx, path.c_str(), bits.data(), 0, width, height, format, &eps);
  }
  return WriteEpsPixels(c->Ctx, path.c_str(), picture.Pixels.data(), 0, width, height, format, &eps);
}

int WriteHeld(Conversion* c, const std::string& path, const Picture& picture) {
  std::string error;
  SetPhase(c->Ctx, "saving", uint32_t(picture.Width), uint32_t(picture.Height));
  PictureResult written = WritePicture(c->Kind, path, picture, SettingsOf(*c->Request), &error);
  if (written == PICTURE_OK) return Succeed(c->Ctx);
  return PictureFailure(c, written, QVEPS_EWRITE, error);
}

int ConvertHeld(Conversion* c, const std::string& path, Picture* picture) {
  c->Width = picture->Width;
  c->Height = picture->Height;
  WarnTurned(c, picture->TurnedFrom);
  for (const std::string& note : picture->Dropped) Warn(c->Ctx, QVEPS_WARNING_DROPPED, note, QVEPS_SAID_OF_INPUT);
  WarnGrey(c, PictureHasColour(*picture) && AskedModel(c) == 0);
  WarnAlpha(c, picture->Alpha);
  AskedColourSpace(c, picture);
  FitPicture(c->Kind, picture, BackgroundOf(*c->Request));
  return c->Kind == PICTURE_EPS ? WriteEpsPicture(c, path, *picture) : WriteHeld(c, path, *picture);
}

bool PictureOfPixels(const void* pixels, size_t stride, uint32_t width, uint32_t height, int format, uint64_t maxPixels,
                     Picture* picture, std::string* error) {
  struct Layout {
    int Format;
    ColourModel Model;
    bool Alpha;
  };
  static const Layout kLayouts[] = {
      {QVEPS_FMT_G1, MODEL_BILEVEL, false}, {QVEPS_FMT_G8, MODEL_GREY, false}, {QVEPS_FMT_RGB8, MODEL_RGB, false},
      {QVEPS_FMT_CMYK8, MODEL_CMYK, false}, {QVEPS_FMT_GA8, MODEL_GREY, true}, {QVEPS_FMT_RGBA8, MODEL_RGB, true},
  };
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts)
    if (l.Format == format) layout = &l;
  if (pixels == nullptr || layout == nullptr) {
    *error = "pixels are needed, in a format of G1, G8, RGB8, CMYK8, GA8 or RGBA8";
    return false;
  }
  if (NewPicture(picture, width, height, layout->Model, layout->Alpha, maxPixels, error) != PICTURE_OK) return false;
  size_t row = size_t(width) * size_t(picture->Channels);
  size_t given = format == QVEPS_FMT_G1 ? (size_t(width) + 7) / 8 : row;
  if (stride == 0) stride = given;
  if (stride < given) {
    *error = "the stride is shorter than a row";
    return false;
  }
  const uint8_t* from = static_cast<const uint8_t*>(pixels);
  for (uint32_t y = 0; y < height; ++y, from += stride) {
    uint8_t* to = RowOf(picture, int32_t(y));
    if (format != QVEPS_FMT_G1) {
      std::memcpy(to, from, row);
      continue;
    }
    // One bit a pixel, the first in the high bit, 1 white: grey bytes of 0 and 255.
    for (uint32_t x = 0; x < width; ++x) to[x] = (from[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0;
  }
  return true;
}

int ConvertPicture(Conversion* c, const std::string& path) {
  Picture picture;
  std::string error;
  PictureResult read = ReadPicture(c->Ctx->Path, c->From, c->Request->MaxPixels, &picture, &error);
  if (read != PICTURE_OK) return PictureFailure(c, read, QVEPS_EREAD, error);
  return ConvertHeld(c, path, &picture);
}

}  // namespace qveps

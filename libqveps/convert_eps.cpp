// An EPS file (or anything else, which the filter then names) converted:
// described and loaded through the filter, in the model the kind keeps or
// the colour space asks, row by row where the writer takes rows; or drawn
// as PDF by the PostScript sibling.
#include <new>
#include <vector>

#include "conversion.h"
#include "stop_signals.h"

namespace qveps {
namespace {

// The model an EPS file's picture is written in: what the colour space
// asks, where the kind keeps it; else its own 1-bit or CMYK, where the kind
// keeps it; else grey, or RGB for colour where the kind holds colour.
ColourModel ModelFor(Conversion* c, const qveps_info& info, bool colour) {
  int asked = AskedModel(c);
  if (asked != 0 && KeepsModel(c->Kind, ColourModel(asked - 1))) return ColourModel(asked - 1);
  if (asked != 0)
    SayOfOutput(c, QVEPS_WARNING_OPTION_IGNORED,
                "the colour space asked for does not apply: " + AKind(c->Kind) + " holds no " +
                    (asked - 1 == MODEL_CMYK  ? "CMYK"
                     : asked - 1 == MODEL_RGB ? "RGB"
                                              : "grey"));
  std::string model = info.color_model != nullptr ? info.color_model : "";
  if (model == "cmyk" && info.bits_per_pixel == 32 && KeepsModel(c->Kind, MODEL_CMYK)) return MODEL_CMYK;
  if (model == "bilevel" && KeepsModel(c->Kind, MODEL_BILEVEL)) return MODEL_BILEVEL;
  return WrittenInColour(c->Kind, colour) ? MODEL_RGB : MODEL_GREY;
}

// The library's format for the model's pixels (1-bit as grey bytes of 0 and
// 255), with alpha or without.
int FormatFor(ColourModel model, bool alpha) {
  if (model == MODEL_CMYK) return QVEPS_FMT_CMYK8;
  if (model == MODEL_RGB) return alpha ? QVEPS_FMT_RGBA8 : QVEPS_FMT_RGB8;
  return alpha ? QVEPS_FMT_GA8 : QVEPS_FMT_G8;
}

// Whether PostScript is drawn with what it leaves unpainted transparent:
// kept where the kind holds alpha, or laid on a background of a colour.
bool DrawnTransparent(Conversion* c) {
  const qveps_request& r = *c->Request;
  if (r.ColourSpace == MODEL_CMYK + 1) return false;  // inks have no alpha
  bool coloured = r.Background >= 0 && r.Background != 0xFFFFFF;
  if (r.Transparent && !KeepsAlpha(c->Kind))
    SayOfOutput(c, QVEPS_WARNING_ALPHA_COMPOSED,
                "the transparent background is laid on white (" + AKind(c->Kind) + " holds no transparency)");
  return (r.Transparent && KeepsAlpha(c->Kind)) || coloured;
}

// The loaded picture, whole, in the format.
int DecodeWhole(Conversion* c, int format, Picture* picture) {
  size_t size = 0;
  int status = qveps_decoded_image_size(c->Ctx, format, &size);
  if (status != QVEPS_OK) return status;
  try {
    picture->Pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return Fail(c->Ctx, QVEPS_ENOMEM, "out of memory for the picture");
  }
  return qveps_decode_image(c->Ctx, picture->Pixels.data(), size, format, 0);
}

// Row by row, straight from the loaded picture to the file.
int WriteRowsOfEps(Conversion* c, const std::string& path, const PictureRows& shape, int format) {
  qveps_ctx* ctx = c->Ctx;
  int status = qveps_decode_image(ctx, nullptr, 0, format, QVEPS_DECODE_PROGRESSIVE);
  if (status != QVEPS_OK) return status;
  std::vector<uint8_t> row(size_t(shape.Width) * size_t(shape.Channels));
  PictureRows rows = shape;
  rows.Row = [ctx, &row](int32_t) {
    return qveps_decode_row(ctx, row.data(), row.size()) == QVEPS_OK ? row.data() : nullptr;
  };
  WriteSettings settings;
  settings.PngLevel = c->Request->PngLevel;
  settings.Quality = c->Request->Quality;
  std::string error;
  PictureResult written = WritePictureRows(c->Kind, path, rows, settings, &error);
  if (written == PICTURE_OK) return Succeed(ctx);
  return Fail(ctx, written == PICTURE_NO_MEMORY ? QVEPS_ENOMEM : QVEPS_EWRITE, error);
}

// The open file described and loaded, as the kind and the request need it.
int Load(Conversion* c, qveps_info* info, int* colour, int* alpha) {
  qveps_ctx* ctx = c->Ctx;
  // Inks where the kind keeps them and the file is drawn in them (or they
  // are asked); a transparent page has none.
  bool transparent = DrawnTransparent(c);
  int asked = AskedModel(c);
  int inks = asked == MODEL_CMYK + 1 ? 1 : asked == 0 && !transparent && KeepsModel(c->Kind, MODEL_CMYK) ? 2 : 0;
  // Set as the options are, but keeping the conversion's warnings so far.
  ctx->Transparent = transparent;
  ctx->Cmyk = uint32_t(inks);
  ctx->Described = false;
  ctx->LoadsFollow = true;
  int status = qveps_describe(ctx, info);
  ctx->LoadsFollow = false;
  if (status != QVEPS_OK) return status;
  c->Width = info->width;
  c->Height = info->height;
  SetPhase(ctx, "loading", uint32_t(info->width), uint32_t(info->height));
  status = qveps_decode_image(ctx, nullptr, 0, QVEPS_FMT_G8, QVEPS_DECODE_PROGRESSIVE);
  SetPhase(ctx, "", 0, 0);
  if (status == QVEPS_OK) status = qveps_has_colour(ctx, colour);
  if (status == QVEPS_OK) status = qveps_has_alpha(ctx, alpha);
  return status;
}

}  // namespace

int ConvertEps(Conversion* c, const std::string& path) {
  // The library's and the filter's temporary files go where a stopped
  // program's handler finds them.
  PrivateTempDirectory();
  qveps_info info;
  int colour = 0, alpha = 0;
  if (int status = Load(c, &info, &colour, &alpha)) return status;
  if (AskedModel(c) == 0) WarnGrey(c, colour != 0);
  Picture picture;
  picture.Width = info.width;
  picture.Height = info.height;
  picture.Model = ModelFor(c, info, colour != 0);
  picture.Alpha = alpha != 0 && picture.Model != MODEL_CMYK && picture.Model != MODEL_BILEVEL;
  picture.Channels = ColourChannels(picture.Model) + (picture.Alpha ? 1 : 0);
  // The picture's pixels over its box, for the kinds that record it; the
  // filter's grey writer sizes every picture at 96.
  bool sized = c->Kind != PICTURE_EPS || picture.Model != MODEL_GREY || AsksEpsWriter(*c->Request);
  picture.ResolutionX = info.has_resolution && sized ? info.resolution[0] : 0;
  picture.ResolutionY = info.has_resolution && sized ? info.resolution[1] : 0;
  // A density asked is the one written, as the pixels are drawn at it: the
  // pixels over the box differ from it by the box's rounding to pixels.
  if (sized && c->Request->DensityX > 0) {
    picture.ResolutionX = c->Request->DensityX;
    picture.ResolutionY = c->Request->DensityY;
  }
  int format = FormatFor(picture.Model, picture.Alpha);
  // Alpha kept as it is goes to the file row by row; alpha to be laid on
  // the background (asked, or where the kind keeps none) takes the whole
  // picture.
  bool keepAlpha = c->Request->Transparent && KeepsAlpha(c->Kind);
  if (WritesRows(c->Kind) && (!picture.Alpha || keepAlpha)) return WriteRowsOfEps(c, path, RowsOf(picture), format);
  if (int status = DecodeWhole(c, format, &picture)) return status;
  uint32_t background = BackgroundOf(*c->Request);
  if (picture.Alpha && !keepAlpha)
    ComposeOnBackground(&picture, uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background));
  FitPicture(c->Kind, &picture, background);
  return c->Kind == PICTURE_EPS ? WriteEpsPicture(c, path, picture) : WriteHeld(c, path, picture);
}

int ConvertToPdf(Conversion* c, const std::string& path) {
  if (HostReads(c->From))
    return Fail(c->Ctx, QVEPS_EFORMAT,
                std::string("a PDF is made from EPS files only, and this is a ") + LabelOf(c->From) + " picture");
  PrivateTempDirectory();
  // pdfwrite converts every colour to the model asked; a background is a
  // rectangle under the page, and none leaves it unpainted as a PDF's page is.
  const qveps_request& r = *c->Request;
  int asked = AskedModel(c);
  PdfLook look;
  look.Colours = asked == MODEL_GREY + 1   ? QVPDF_COLOURS_GREY
                 : asked == MODEL_RGB + 1  ? QVPDF_COLOURS_RGB
                 : asked == MODEL_CMYK + 1 ? QVPDF_COLOURS_CMYK
                                           : 0;
  look.Background = r.Transparent ? -1 : r.Background;
  look.KeepActions = r.KeepPdfActions;
  bool inPlace = c->Ctx->WriteInPlace;
  c->Ctx->WriteInPlace = true;
  int status = WritePdf(c->Ctx, path.c_str(), look);
  c->Ctx->WriteInPlace = inPlace;
  return status;
}

}  // namespace qveps

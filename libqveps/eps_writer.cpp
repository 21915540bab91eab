// WriteEps: the picture and settings checked (every size before it sizes
// memory), the previews made, the PostScript section written, and for a
// TIFF preview the binary file around it. No exception leaves; an
// allocation that fails is an error in words like any other.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "eps_sections.h"
#include "eps_writer_parts.h"
#include "scaling.h"

namespace qveps {

namespace {

using eps::Plan;
using eps::Raster;

const double kDefaultDensity = 96;
const double kLeastDensity = 0.001, kMostDensity = 1e6;
const uint32_t kMostSide = 1u << 24;
const size_t kTitleChars = 200;  // the title line stays well inside DSC's 255 characters
const size_t kWordChars = 64;

// What each feature needs of the libraries this build linked, and the words
// for its absence.
#ifdef QV_HAVE_ZLIB
const bool kZlib = true;
#else
const bool kZlib = false;
#endif
#ifdef QV_HAVE_TIFF
const bool kTiff = true;
#else
const bool kTiff = false;
#endif

bool Built(WriterFeature feature, std::string* why) {
  const char* lacking = nullptr;
  if (feature == WriterFeature::Flate && !kZlib)
    lacking = "this build of qveps has no zlib, so it writes no level 3 from pixels";
  else if (feature == WriterFeature::TiffPreview && !kTiff)
    lacking = "this build of qveps has no libtiff to write TIFF previews with";
  else if ((feature == WriterFeature::TiffPreview || feature == WriterFeature::EpsiPreview) && !ScalingBuilt(nullptr))
    lacking = "this build of qveps has no pixman to scale previews with";
  else if (feature != WriterFeature::Flate && feature != WriterFeature::TiffPreview &&
           feature != WriterFeature::EpsiPreview)
    lacking = "no such feature of the EPS writer";
  if (lacking != nullptr && why != nullptr) *why = lacking;
  return lacking == nullptr;
}

uint32_t ComponentsOf(SampleModel model) { return model == SampleModel::Rgb ? 3 : model == SampleModel::Cmyk ? 4 : 1; }

bool ValidModel(SampleModel model) {
  return model == SampleModel::Bilevel || model == SampleModel::Grey || model == SampleModel::Rgb ||
         model == SampleModel::Cmyk;
}

bool CheckDensity(double* density, const char* axis, std::string* error) {
  if (*density == 0) *density = kDefaultDensity;
  if (std::isfinite(*density) && *density >= kLeastDensity && *density <= kMostDensity) return true;
  *error = std::string("the ") + axis + " density must be from 0.001 to 1000000 pixels per inch (or 0 for 96)";
  return false;
}

// The samples' layout, with every product checked: a row's bytes, the
// bytes from the first row's start to the last row's end.
bool CheckRaster(const WritePicture& picture, Raster* raster, std::string* error) {
  if (!ValidModel(picture.Model)) {
    *error = "the sample model is none of bilevel, grey, RGB and CMYK";
    return false;
  }
  if (picture.Width < 1 || picture.Height < 1 || uint32_t(picture.Width) > kMostSide ||
      uint32_t(picture.Height) > kMostSide) {
    *error = "the picture is " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
             " pixels; each side must be from 1 to 16777216";
    return false;
  }
  raster->Width = uint32_t(picture.Width);
  raster->Height = uint32_t(picture.Height);
  raster->Components = ComponentsOf(picture.Model);
  raster->Bits = picture.Model == SampleModel::Bilevel ? 1 : 8;
  uint64_t rowBytes = (uint64_t(raster->Width) * raster->Components * raster->Bits + 7) / 8;
  if (picture.Pixels == nullptr || picture.Stride < rowBytes) {
    *error = "the picture has no pixels, or rows shorter than its width";
    return false;
  }
  // The last row ends at Stride x (Height - 1) + rowBytes, which must be an address.
  if (rowBytes > SIZE_MAX || (raster->Height > 1 && picture.Stride > (SIZE_MAX - rowBytes) / (raster->Height - 1))) {
    *error = "the picture's rows do not fit in this machine's memory";
    return false;
  }
  raster->Pixels = picture.Pixels;
  raster->Stride = picture.Stride;
  raster->RowBytes = size_t(rowBytes);
  return true;
}

// The JPEG given beside the pixels, checked to be their picture; it is
// embedded where the level's DCTDecode reads its coding, and the pixels are
// written otherwise (level 1; progressive below level 3; arithmetic,
// lossless, hierarchical or 12-bit at any level).
bool CheckJpeg(const WritePicture& picture, Plan* plan, std::string* error) {
  plan->Jpeg = nullptr;
  plan->JpegSize = 0;
  if (picture.Jpeg == nullptr && picture.JpegSize == 0) return true;
  if (plan->Level == 1) return true;  // level 1 writes the pixels
  if (picture.Jpeg == nullptr || picture.JpegSize == 0) {
    *error = "the JPEG has no bytes";
    return false;
  }
  if (!eps::ReadJpegFacts(picture.Jpeg, picture.JpegSize, &plan->JpegFrame, error)) return false;
  const eps::JpegFacts& f = plan->JpegFrame;
  if (picture.Model == SampleModel::Bilevel || f.Components != plan->Samples.Components ||
      f.Width != plan->Samples.Width || f.Height != plan->Samples.Height) {
    *error = "the JPEG (" + std::to_string(f.Width) + " x " + std::to_string(f.Height) + ", " +
             std::to_string(f.Components) + " components) is not the picture given beside it";
    return false;
  }
  if (f.DctLevel == 0 || f.DctLevel > plan->Level) return true;
  plan->Jpeg = picture.Jpeg;
  plan->JpegSize = picture.JpegSize;
  return true;
}

bool CheckSettings(const WriteSettings& settings, const Plan& plan, std::string* error) {
  if (settings.Level < 1 || settings.Level > 3) {
    *error = "the PostScript level must be 1, 2 or 3";
    return false;
  }
  if (settings.Preview != EpsPreview::None && settings.Preview != EpsPreview::Tiff &&
      settings.Preview != EpsPreview::Epsi) {
    *error = "the preview is none of none, TIFF and EPSI";
    return false;
  }
  if (settings.Level == 3 && plan.Jpeg == nullptr && !Built(WriterFeature::Flate, error)) return false;
  if (settings.Preview == EpsPreview::Tiff && !Built(WriterFeature::TiffPreview, error)) return false;
  if (settings.Preview == EpsPreview::Epsi && !Built(WriterFeature::EpsiPreview, error)) return false;
  return true;
}

bool MakePlan(const WritePicture& picture, const WriteSettings& settings, Plan* plan, std::string* error) {
  plan->Model = picture.Model;
  plan->Level = settings.Level;
  plan->Epsi = nullptr;
  double x = picture.XDensity, y = picture.YDensity;
  if (!CheckRaster(picture, &plan->Samples, error) || !CheckDensity(&x, "horizontal", error) ||
      !CheckDensity(&y, "vertical", error) || !CheckJpeg(picture, plan, error) ||
      !CheckSettings(settings, *plan, error))
    return false;
  if (!eps::MakePointBox(plan->Samples.Width, plan->Samples.Height, x, y, &plan->Box, error)) return false;
  plan->Title = eps::SafeText(settings.Title, kTitleChars);
  plan->Creator = "qveps " + eps::PlainText(settings.Version, kWordChars);
  if (!settings.CreationDate.empty())
    plan->Date = eps::PlainText(settings.CreationDate, kWordChars);
  else if (!eps::CreationDate(&plan->Date, error))
    return false;
  return true;
}

// The preview covers the integer box at 72 pixels per inch, up to
// kMostPreviewSide on its longest side: a preview is for a screen, and a
// photograph's preview must not weigh more than the photograph. Past that
// it keeps its shape.
bool MakePreview(const Plan& plan, bool grey, eps::Preview* preview, std::string* error) {
  const double kMostPreviewSide = 1000;
  double width = double(plan.Box.Right), height = double(plan.Box.Top), longest = std::max(width, height);
  if (longest > kMostPreviewSide) {
    width = std::max(1.0, std::floor(width * kMostPreviewSide / longest));
    height = std::max(1.0, std::floor(height * kMostPreviewSide / longest));
  }
  return eps::MakePreview(plan.Samples, plan.Model, uint32_t(width), uint32_t(height), grey, preview, error);
}

// -- The binary file

int64_t Position(std::FILE* out) {
#ifdef _WIN32
  return _ftelli64(out);
#else
  return int64_t(ftello(out));
#endif
}

bool SeekTo(std::FILE* out, int64_t position) {
#ifdef _WIN32
  return _fseeki64(out, position, SEEK_SET) == 0;
#else
  return fseeko(out, off_t(position), SEEK_SET) == 0;
#endif
}

void PutLittleEndian32(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = uint8_t(value >> (8 * i));
}

void BinaryHeader(uint64_t postscript, uint64_t tiff, uint8_t* header) {
  std::memset(header, 0, EPS_BINARY_HEADER_SIZE);
  const EpsSectionKind& ps = EPS_SECTION_TABLE[EPS_SECTION_POSTSCRIPT];
  const EpsSectionKind& preview = EPS_SECTION_TABLE[EPS_SECTION_TIFF];
  PutLittleEndian32(header, EPS_BINARY_MAGIC);
  PutLittleEndian32(header + ps.OffsetAt, EPS_BINARY_HEADER_SIZE);
  PutLittleEndian32(header + ps.LengthAt, uint32_t(postscript));
  PutLittleEndian32(header + preview.OffsetAt, uint32_t(EPS_BINARY_HEADER_SIZE + postscript));
  PutLittleEndian32(header + preview.LengthAt, uint32_t(tiff));
  header[EPS_BINARY_CHECKSUM_AT] = header[EPS_BINARY_CHECKSUM_AT + 1] = 0xFF;
}

bool FitsBinaryHeader(uint64_t postscript, uint64_t tiff, std::string* error) {
  if (postscript + tiff <= UINT32_MAX - EPS_BINARY_HEADER_SIZE) return true;
  *error = "the file would pass 4 GiB, past what a binary EPS header can point at";
  return false;
}

bool WriteFailed(std::string* error) {
  *error = std::string("the EPS file could not be written: ") + std::strerror(errno);
  return false;
}

// Where out can seek, the PostScript section goes straight to it behind a
// header put in place at the end; elsewhere it is made in memory first.
bool WriteBinary(const Plan& plan, const std::string& tiff, std::FILE* out, std::string* error) {
  uint8_t header[EPS_BINARY_HEADER_SIZE];
  int64_t start = Position(out);
  eps::Sink sink(start >= 0 ? out : nullptr);
  if (start >= 0) {
    BinaryHeader(0, 0, header);
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header) return WriteFailed(error);
  }
  if (!eps::WriteProgram(plan, &sink, error)) return false;
  uint64_t postscript = sink.Taken();
  if (!FitsBinaryHeader(postscript, tiff.size(), error)) return false;
  BinaryHeader(postscript, tiff.size(), header);
  if (start < 0) {
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header ||
        std::fwrite(sink.Memory().data(), 1, sink.Memory().size(), out) != sink.Memory().size())
      return WriteFailed(error);
  }
  if (std::fwrite(tiff.data(), 1, tiff.size(), out) != tiff.size()) return WriteFailed(error);
  if (start >= 0) {
    int64_t end = start + int64_t(sizeof header + postscript + tiff.size());
    if (!SeekTo(out, start) || std::fwrite(header, 1, sizeof header, out) != sizeof header || !SeekTo(out, end))
      return WriteFailed(error);
  }
  return true;
}

// How levels 2 and 3 write the pixels: as they are, or as indexes into the
// picture's colours where that is smaller; a JPEG goes as it is.
void ChooseSamples(Plan* plan, eps::Indexed* indexed) {
  if (plan->Jpeg != nullptr) return;
  plan->Written = eps::ChooseCoding(plan->Samples, plan->Level);
  if (plan->Level < 2 || !eps::MakeIndexed(plan->Samples, indexed)) return;
  eps::Coding coding = eps::ChooseCoding(indexed->Samples, plan->Level);
  if (!eps::IndexedIsSmaller(plan->Samples, plan->Written, *indexed, coding)) return;
  plan->Palette = indexed;
  plan->Written = coding;
}

bool WriteAll(const WritePicture& picture, const WriteSettings& settings, std::FILE* out, std::string* error) {
  Plan plan;
  if (!MakePlan(picture, settings, &plan, error)) return false;
  eps::Indexed indexed;
  ChooseSamples(&plan, &indexed);
  eps::Preview preview;
  if (settings.Preview != EpsPreview::None && !MakePreview(plan, settings.Preview == EpsPreview::Epsi, &preview, error))
    return false;
  if (settings.Preview == EpsPreview::Tiff) {
    std::string tiff;
    if (!eps::EncodeTiff(preview, &tiff, error) || !WriteBinary(plan, tiff, out, error)) return false;
  } else {
    if (settings.Preview == EpsPreview::Epsi) {
      if (settings.PreviewDepth == 1) eps::DitherToBits(&preview);
      plan.Epsi = &preview;
    }
    eps::Sink sink(out);
    if (!eps::WriteProgram(plan, &sink, error)) return false;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) return WriteFailed(error);
  return true;
}

}  // namespace

bool EpsWriterHas(WriterFeature feature, std::string* why) noexcept {
  try {
    return Built(feature, why);
  } catch (...) {
    return false;
  }
}

bool WriteEps(const WritePicture& picture, const WriteSettings& settings, std::FILE* out, std::string* error) noexcept {
  // The words of a failure that left none of its own (no memory for them, or
  // an exception), kept as a literal that needs no allocation.
  const char* fallback = nullptr;
  std::string words;
  bool ok = false;
  try {
    if (out == nullptr)
      fallback = "there is no file to write the EPS to";
    else
      ok = WriteAll(picture, settings, out, &words);
  } catch (const std::bad_alloc&) {
    fallback = "not enough memory to write the EPS file";
  } catch (...) {
    fallback = "the EPS file could not be written";
  }
  if (!ok && error != nullptr) {
    try {
      *error = fallback != nullptr ? fallback : words;
    } catch (...) {
      error->clear();
    }
  }
  return ok;
}

}  // namespace qveps

// The host's EPS writer over the options and picture shapes the input
// chooses, its output read back: the file's frame (binary header offsets,
// DSC start and end, the box rounded outward) and every sample stream
// decoded to the rows it was written from (or to the JPEG's own bytes).
// Byte 0: sample model (2 bits), level (2 bits), preview (2 bits), a JPEG
// (bit 6: the rest of the input is offered as one); bytes 1-2: width and
// height (1 to 256, fewer rows past 16 K pixels, to keep runs fast); byte
// 3: spare bytes a row; bytes 4-5: densities; the rest: pixels, repeated.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eps_decoders.h"
#include "eps_writer.h"

namespace {

using qveps::EpsPreview;
using qveps::SampleModel;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "eps_writer_fuzz: %s\n", what);
  std::abort();
}

uint32_t Word(const std::string& file, size_t at) {
  return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 | uint32_t(uint8_t(file[at + 2])) << 16 |
         uint32_t(uint8_t(file[at + 3])) << 24;
}

// The PostScript section, the binary header's offsets checked.
std::string Section(const std::string& file, bool binary) {
  if (!binary) return file;
  Check(file.size() >= 30 && Word(file, 0) == 0xC6D3D0C5u, "no binary header");
  uint32_t start = Word(file, 4), length = Word(file, 8), tiff = Word(file, 20), tiffLength = Word(file, 24);
  Check(start == 30 && Word(file, 12) == 0 && Word(file, 16) == 0, "the header's sections are misplaced");
  Check(tiff == start + length && uint64_t(tiff) + tiffLength == file.size() && tiffLength > 8,
        "the preview is misplaced");
  Check(file.compare(tiff, 4, "II*\0", 4) == 0 || file.compare(tiff, 4, "MM\0*", 4) == 0, "the preview is no TIFF");
  return file.substr(start, length);
}

// A comment's number, the comment found at the start of a line (the title
// may hold its words).
double Box(const std::string& postscript, const char* comment, int index) {
  size_t at = postscript.find(std::string("\n") + comment);
  Check(at != std::string::npos, "a box comment is missing");
  const char* p = postscript.c_str() + at + 1 + std::strlen(comment);
  double value = 0;
  for (int i = 0; i <= index; ++i) value = std::strtod(p, const_cast<char**>(&p));
  return value;
}

void CheckFrame(const std::string& postscript) {
  Check(postscript.compare(0, 24, "%!PS-Adobe-3.0 EPSF-3.0\n") == 0, "no EPS start");
  Check(postscript.size() > 6 && postscript.compare(postscript.size() - 6, 6, "%%EOF\n") == 0, "%%EOF is not last");
  for (int i = 2; i < 4; ++i) {
    double hiRes = Box(postscript, "%%HiResBoundingBox:", i), box = Box(postscript, "%%BoundingBox:", i);
    Check(box >= hiRes && box < hiRes + 1 && hiRes > 0, "the box is not rounded outward");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t prefix[6] = {};
  std::memcpy(prefix, data, size < 6 ? size : 6);
  SampleModel model = SampleModel(prefix[0] & 3);
  int level = 1 + (prefix[0] >> 2 & 3) % 3;
  EpsPreview preview = EpsPreview((prefix[0] >> 4 & 3) % 3);
  bool jpeg = prefix[0] & 0x40;
  int width = 1 + prefix[1], height = 1 + prefix[2];
  if (width * height > 16384) height = 16384 / width;
  uint32_t components = model == SampleModel::Rgb ? 3 : model == SampleModel::Cmyk ? 4 : 1;
  size_t rowBytes = model == SampleModel::Bilevel ? (size_t(width) + 7) / 8 : size_t(width) * components;
  size_t stride = rowBytes + prefix[3] % 8;
  std::vector<uint8_t> pixels(stride * size_t(height));
  for (size_t i = 0; size > 6 && i < pixels.size(); ++i) pixels[i] = data[6 + i % (size - 6)];

  qveps::WritePicture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Model = model;
  picture.Pixels = pixels.data();
  picture.Stride = stride;
  picture.XDensity = prefix[4] == 0 ? 0 : 20 + prefix[4] * 2.37;  // 0: the default
  picture.YDensity = 20 + prefix[5] * 1.13;
  if (jpeg && size > 6) picture.Jpeg = data + 6, picture.JpegSize = size - 6;
  qveps::WriteSettings settings;
  settings.Level = level;
  settings.Preview = preview;
  settings.Title = std::string(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  settings.CreationDate = "fuzz";

  char* buffer = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  Check(out != nullptr, "no memory stream");
  std::string error;
  bool written = qveps::WriteEps(picture, settings, out, &error);
  std::fclose(out);
  std::string file(buffer, length);
  std::free(buffer);
  if (!written) {
    // Only what the input cannot make valid may fail: a JPEG, or a feature
    // this build lacks.
    std::string why;
    bool lacking = (level == 3 && !qveps::EpsWriterHas(qveps::WriterFeature::Flate, &why)) ||
                   (preview != EpsPreview::None && !qveps::EpsWriterHas(qveps::WriterFeature::TiffPreview, &why));
    Check(!error.empty() && (lacking || picture.Jpeg != nullptr), "a valid picture was refused");
    return 0;
  }
  std::string postscript = Section(file, preview == EpsPreview::Tiff);
  CheckFrame(postscript);
  std::vector<uint8_t> decoded, expected;
  bool embedded = postscript.find("/DCTDecode", postscript.find("\n%%EndComments\n")) != std::string::npos;
  size_t bpp = model == SampleModel::Bilevel ? 1 : components;
#ifndef QV_HAVE_ZLIB
  if (level == 3 && !embedded) return 0;
#endif
  Check(epsdecode::Samples(postscript, level, rowBytes, bpp, &decoded), "the samples do not decode");
  if (embedded) {
    expected.assign(picture.Jpeg, picture.Jpeg + picture.JpegSize);
  } else {
    uint32_t spare = uint32_t(rowBytes * 8 - size_t(width) * components * (model == SampleModel::Bilevel ? 1 : 8));
    for (int y = 0; y < height; ++y) {
      expected.insert(expected.end(), pixels.begin() + long(size_t(y) * stride),
                      pixels.begin() + long(size_t(y) * stride + rowBytes));
      expected.back() &= uint8_t(0xFF << spare);
    }
  }
  Check(decoded.size() >= expected.size() && std::equal(expected.begin(), expected.end(), decoded.begin()),
        "the samples decode to other bytes");
  Check(level == 1 || decoded.size() == expected.size(), "the samples decode to more bytes");
  return 0;
}

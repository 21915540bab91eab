// The lines `qveps info` prints, and the statuses in words and names.
#include "report.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "json.h"
#include "platform.h"
#include "reasons.h"

namespace {
// Pixels per inch along each axis: the picture's samples over its box.
bool Resolution(const Described& d, double* x, double* y) {
  double width = d.Look.Box[2] - d.Look.Box[0], height = d.Look.Box[3] - d.Look.Box[1];
  if (!d.Look.HasBox || !(width > 0) || !(height > 0) || d.Info.Width <= 0 || d.Info.Height <= 0) return false;
  // To a hundredth: the box's own precision makes more digits noise.
  *x = std::round(d.Info.Width * 72.0 / width * 100) / 100;
  *y = std::round(d.Info.Height * 72.0 / height * 100) / 100;
  return std::isfinite(*x) && std::isfinite(*y);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out.empty() ? "none" : out;
}

std::string NameAndCode(const char* name, int32_t code) {
  return JsonObject().String("name", name).Integer("code", code).Text();
}
}  // namespace

uint64_t ImageBytes(const FileInfoRecord& info) {
  if (info.Width < 0 || info.Height < 0 || info.BitsPerPixel < 0) return info.ImageSize;
  uint64_t rowBytes = (uint64_t(info.Width) * uint64_t(info.BitsPerPixel) + 31) / 32 * 4;
  return rowBytes * uint64_t(info.Height);
}

// The filter's raster EPS samples are grey levels, its 32-bit ones CMYK;
// the previews' indexed pixels go through a palette.
const char* ColourModel(const FileInfoRecord& info) {
  bool raster = info.Format == FORMAT_EPS_RASTER || info.Format == FORMAT_EPS_POSTSCRIPT;
  switch (info.BitsPerPixel) {
    case 1: return "bilevel";
    case 2: case 4: case 8: return raster ? "grey" : "palette";
    case 16: return "grey";
    case 32: return info.Format == FORMAT_EPS_RASTER ? "cmyk" : "rgb";
    default: return "rgb";
  }
}

std::string InfoText(const Described& d) {
  const FileInfoRecord& info = d.Info;
  std::string compression = Utf16ToUtf8(info.Compression, COMPRESSION_CHARS);
  std::string line = d.Name + ": format " + std::to_string(info.Format) + " (" + FormatName(info.Format) + "), " +
                     std::to_string(info.Width) + " x " + std::to_string(info.Height) + ", " +
                     std::to_string(info.BitsPerPixel) + " bits per pixel, " + ColourModel(info) + ", image size " +
                     std::to_string(ImageBytes(info)) + " bytes, compression " +
                     (compression.empty() ? "none given" : compression);
  if (d.Look.HasBox) {
    line += ", bounding box";
    for (double v : d.Look.Box) line += " " + JsonNumber(v);
  }
  double x = 0, y = 0;
  if (Resolution(d, &x, &y))
    line += ", " + (x == y ? JsonNumber(x) : JsonNumber(x) + " x " + JsonNumber(y)) + " ppi";
  return line + ", described from its " + DescribedFrom(info, d.Look.Binary) + ", previews: " +
         Joined(PreviewsOf(d.Look));
}

std::string InfoJson(const Described& d) {
  const FileInfoRecord& info = d.Info;
  std::string compression = Utf16ToUtf8(info.Compression, COMPRESSION_CHARS);
  JsonObject line;
  line.Integer("schema", kJsonSchema).String("file", d.Name).Bool("ok", true);
  line.Raw("format", NameAndCode(FormatName(info.Format), info.Format));
  line.Integer("width", info.Width).Integer("height", info.Height).Integer("bits_per_pixel", info.BitsPerPixel);
  line.String("color_model", ColourModel(info)).Unsigned("image_size", ImageBytes(info));
  if (compression.empty()) line.Null("compression");
  else line.String("compression", compression);
  if (d.Look.HasBox) {
    std::string box = "[";
    for (size_t i = 0; i < 4; ++i) box += (i ? "," : "") + JsonNumber(d.Look.Box[i]);
    line.Raw("bounding_box", box + "]");
  } else {
    line.Null("bounding_box");
  }
  double x = 0, y = 0;
  if (Resolution(d, &x, &y)) line.Raw("resolution", "[" + JsonNumber(x) + "," + JsonNumber(y) + "]");
  else line.Null("resolution");
  line.String("described_from", DescribedFrom(info, d.Look.Binary));
  line.Raw("previews", JsonStringList(PreviewsOf(d.Look)));
  return line.Text();
}

std::string ErrorJson(const std::string& name, const std::string& error, int32_t status) {
  return JsonObject()
      .Integer("schema", kJsonSchema)
      .String("file", name)
      .Bool("ok", false)
      .String("error", error)
      .Raw("status", NameAndCode(StatusName(status), status))
      .Text();
}

const char* StatusName(int32_t status) {
  switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_FAILURE: return "failure";
    case STATUS_NO_MEMORY: return "no_memory";
    case STATUS_FILE_WRITE: return "file_write";
    case STATUS_FILE_READ: return "file_read";
    case STATUS_FILE_FORMAT: return "file_format";
    case STATUS_FILE_OPEN: return "file_open";
    case STATUS_INVALID_PARAMETER: return "invalid_parameter";
    case STATUS_FILE_CREATE: return "file_create";
    case STATUS_BITS_PER_PIXEL: return "bits_per_pixel";
    case STATUS_WMF_FILTER_MISSING: return "wmf_filter_missing";
    case STATUS_POSTSCRIPT_FILTER_MISSING: return "postscript_filter_missing";
    case STATUS_TIFF_FILTER_MISSING: return "tiff_filter_missing";
    default: return "sibling_error";
  }
}

std::string StatusWords(int32_t status, const char* operation) {
  bool info = std::strcmp(operation, "info") == 0;
  bool save = std::strcmp(operation, "save") == 0;
  switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_FAILURE:
      return info ? "not an EPS file this filter can describe"
                  : save ? "the filter could not save the picture" : "the filter could not load the file";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_FILE_WRITE: return "a write came up short";
    case STATUS_FILE_READ: return "the file ends before its data does";
    case STATUS_FILE_FORMAT: return "a file layout this filter cannot load";
    case STATUS_FILE_OPEN: return "the file cannot be opened for reading";
    case STATUS_INVALID_PARAMETER: return "the request was refused as invalid";
    case STATUS_FILE_CREATE: return "the output file cannot be created";
    case STATUS_BITS_PER_PIXEL: return "a depth the filter cannot save";
    case STATUS_WMF_FILTER_MISSING: return "a sibling filter for the WMF preview is missing";
    case STATUS_POSTSCRIPT_FILTER_MISSING: return "a sibling filter for the PostScript section is missing";
    case STATUS_TIFF_FILTER_MISSING: return "a sibling filter for the TIFF preview is missing";
    default: return "an error passed on from a sibling filter";
  }
}

const char* FormatName(int32_t format) {
  switch (format) {
    case FORMAT_EPS_RASTER: return "EPS raster";
    case FORMAT_EPS_TIFF_PREVIEW: return "EPS TIFF preview";
    case FORMAT_EPS_WMF_PREVIEW: return "EPS WMF preview";
    case FORMAT_EPS_POSTSCRIPT: return "EPS PostScript";
    default: return "unknown";
  }
}

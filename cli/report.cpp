// The lines `qveps info` prints.
#include "report.h"

#include <vector>

#include "json.h"

namespace {
std::vector<std::string> Previews(unsigned previews) {
  std::vector<std::string> names;
  for (unsigned bit = 1; bit != 0; bit <<= 1)
    if ((previews & bit) != 0 && qveps_preview_name(bit) != nullptr) names.push_back(qveps_preview_name(bit));
  return names;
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

std::string InfoText(const Described& d) {
  const qveps_info& info = d.Info;
  std::string compression = info.compression;
  std::string line = d.Name + ": format " + std::to_string(info.format) + " (" + info.format_name + "), " +
                     std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                     std::to_string(info.bits_per_pixel) + " bits per pixel, " + info.color_model + ", image size " +
                     std::to_string(info.image_size) + " bytes, compression " +
                     (compression.empty() ? "none given" : compression);
  if (info.has_bounding_box) {
    line += ", bounding box";
    for (double v : info.bounding_box) line += " " + JsonNumber(v);
  }
  if (info.has_resolution) {
    double x = info.resolution[0], y = info.resolution[1];
    line += ", " + (x == y ? JsonNumber(x) : JsonNumber(x) + " x " + JsonNumber(y)) + " ppi";
  }
  return line + ", described from its " + info.described_from + ", previews: " + Joined(Previews(info.previews));
}

std::string InfoJson(const Described& d) {
  const qveps_info& info = d.Info;
  std::string compression = info.compression;
  JsonObject line;
  line.Integer("schema", kJsonSchema).String("file", d.Name).Bool("ok", true);
  line.Raw("format", NameAndCode(info.format_name, info.format));
  line.Integer("width", info.width).Integer("height", info.height).Integer("bits_per_pixel", info.bits_per_pixel);
  line.String("color_model", info.color_model).Unsigned("image_size", info.image_size);
  if (compression.empty())
    line.Null("compression");
  else
    line.String("compression", compression);
  if (info.has_bounding_box) {
    std::string box = "[";
    for (size_t i = 0; i < 4; ++i) box += (i ? "," : "") + JsonNumber(info.bounding_box[i]);
    line.Raw("bounding_box", box + "]");
  } else {
    line.Null("bounding_box");
  }
  if (info.has_resolution)
    line.Raw("resolution", "[" + JsonNumber(info.resolution[0]) + "," + JsonNumber(info.resolution[1]) + "]");
  else
    line.Null("resolution");
  line.String("described_from", info.described_from);
  line.Raw("previews", JsonStringList(Previews(info.previews)));
  return line.Text();
}

std::string ErrorJson(const std::string& name, const std::string& error, int32_t status) {
  return JsonObject()
      .Integer("schema", kJsonSchema)
      .String("file", name)
      .Bool("ok", false)
      .String("error", error)
      .Raw("status", NameAndCode(qveps_filter_status_name(status), status))
      .Text();
}

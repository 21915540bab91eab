// The lines `qveps info` prints.
#include "report.h"

#include <cstring>

#include "json.h"

namespace {
std::vector<std::string> Previews(unsigned previews) {
  std::vector<std::string> names;
  for (unsigned bit = 1; bit != 0; bit <<= 1)
    if ((previews & bit) != 0 && qveps_preview_name(bit) != nullptr) names.push_back(qveps_preview_name(bit));
  return names;
}

std::string NameAndCode(const char* name, int32_t code) {
  return JsonObject().String("name", name).Integer("code", code).Text();
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

const char* KindOfFile(const qveps_info& info) {
  if (info.format == 16) return "a raster EPS file";
  if (std::strcmp(info.described_from, "PostScript program") == 0) return "an EPS file";
  return "a binary EPS file";
}

std::string Colours(const char* model) {
  if (std::strcmp(model, "bilevel") == 0) return "black and white";
  if (std::strcmp(model, "rgb") == 0) return "colour";
  if (std::strcmp(model, "cmyk") == 0) return "CMYK";
  if (std::strcmp(model, "palette") == 0) return "palette colour";
  return model;
}

std::string WhatDrawsIt(const qveps_info& info) {
  if (info.format == 16) return "decoded from its raster header";
  if (info.format == 300)
    return std::strcmp(info.described_from, "PostScript section") == 0
               ? "drawn by Ghostscript from its PostScript section"
               : "drawn by Ghostscript";
  return std::string("drawn from its ") + info.described_from;
}

std::string Resolution(const qveps_info& info) {
  double x = info.resolution[0], y = info.resolution[1];
  return x == y ? JsonNumber(x) + " ppi" : JsonNumber(x) + " x " + JsonNumber(y) + " ppi";
}

std::string Box(const qveps_info& info) {
  std::string box;
  for (double v : info.bounding_box) box += (box.empty() ? "" : " ") + JsonNumber(v);
  return box;
}

void TextOrNull(JsonObject* line, const char* key, const char* text) {
  if (text != nullptr && text[0] != 0)
    line->String(key, text);
  else
    line->Null(key);
}

}  // namespace

std::string WarningsJson(const std::vector<FileWarning>& warnings) {
  std::string out = "[";
  for (size_t i = 0; i < warnings.size(); ++i)
    out += (i ? "," : "") + JsonObject().String("kind", warnings[i].Kind).String("message", warnings[i].Words).Text();
  return out + "]";
}

std::string InfoText(const Described& d, bool codes) {
  const qveps_info& info = d.Info;
  const qveps_document& doc = d.Document;
  std::string line = d.Name + ": " + KindOfFile(info) + " of " + std::to_string(info.width) + " x " +
                     std::to_string(info.height) + " pixels";
  if (info.has_resolution) line += " at " + Resolution(info);
  line += ", " + Colours(info.color_model);
  std::string source = doc.source_color_model;
  if (!source.empty() && source != info.color_model) line += " (" + Colours(doc.source_color_model) + " in the file)";
  if (info.has_bounding_box) line += ", box " + Box(info) + " points";
  line += ", " + WhatDrawsIt(info);
  if (doc.pages > 1) line += ", " + std::to_string(doc.pages) + " pages";
  std::vector<std::string> previews = Previews(info.previews);
  if (previews.empty())
    line += ", no previews";
  else
    line += previews.size() > 1 ? ", with " + Listed(previews) + " previews" : ", with a " + previews[0] + " preview";
  if (doc.creator[0] != 0) line += ", made by " + std::string(doc.creator);
  if (codes) {
    std::string compression = info.compression;
    line += " (format " + std::to_string(info.format) + ", " + std::to_string(info.bits_per_pixel) +
            " bits per pixel, image size " + std::to_string(info.image_size) + " bytes" +
            (compression.empty() ? "" : ", compression " + compression) + ")";
  }
  return line;
}

std::string InfoJson(const Described& d) {
  const qveps_info& info = d.Info;
  const qveps_document& doc = d.Document;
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
  TextOrNull(&line, "source_color_model", doc.source_color_model);
  TextOrNull(&line, "creator", doc.creator);
  TextOrNull(&line, "title", doc.title);
  TextOrNull(&line, "creation_date", doc.creation_date);
  TextOrNull(&line, "for", doc.for_whom);
  if (doc.language_level > 0)
    line.Integer("language_level", doc.language_level);
  else
    line.Null("language_level");
  if (doc.pages >= 0)
    line.Integer("pages", doc.pages);
  else
    line.Null("pages");
  TextOrNull(&line, "document_data", doc.document_data);
  line.Raw("warnings", WarningsJson(d.Warnings));
  return line.Text();
}

std::string ErrorJson(const std::string& name, const std::string& error, int32_t status, const std::string& kind) {
  return JsonObject()
      .Integer("schema", kJsonSchema)
      .String("file", name)
      .Bool("ok", false)
      .String("error", error)
      .Raw("status", NameAndCode(qveps_filter_status_name(status), status))
      .String("error_kind", kind)
      .Text();
}

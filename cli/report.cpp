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

// Whether "an" goes before the name as it is said: "an EPSI", "a TIFF".
bool Vowel(const std::string& name) { return !name.empty() && std::strchr("AEIOU", name[0]) != nullptr; }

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
    line += previews.size() > 1 ? ", with " + Listed(previews) + " previews"
                                : ", with " + std::string(Vowel(previews[0]) ? "an " : "a ") + previews[0] + " preview";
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
  // The library's facts, between the line's own keys.
  std::string facts = d.Facts.size() > 2 ? d.Facts.substr(1, d.Facts.size() - 2) : "";
  std::string line = JsonObject().Integer("schema", kJsonSchema).String("file", d.Name).Bool("ok", true).Text();
  line.pop_back();
  return line + (facts.empty() ? "" : "," + facts) + ",\"warnings\":" + WarningsJson(d.Warnings) + "}";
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

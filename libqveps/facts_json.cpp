// The facts of a file as JSON members, the one place their keys are named:
// the qveps program's `info --json` lines and Python's describe() are both
// made of them (schema 1: keys are added, never changed).
#include <string>
#include <vector>

#include "context.h"
#include "json.h"

namespace {

std::string NameAndCode(const char* name, int32_t code) {
  return JsonObject().String("name", name).Integer("code", code).Text();
}

void TextOrNull(JsonObject* facts, const char* key, const char* text) {
  // An empty string is treated like a null pointer, so a reader of the JSON meets null for these
  // keys and never "".
  if (text != nullptr && text[0] != 0)
    facts->String(key, text);
  else
    facts->Null(key);
}

void NumberOrNull(JsonObject* facts, const char* key, bool known, int64_t value) {
  if (known)
    facts->Integer(key, value);
  else
    facts->Null(key);
}

std::string Numbers(const double* values, size_t count) {
  std::string list = "[";
  // The comma goes before each value but the first, so a count of 0 gives "[]".
  for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + JsonNumber(values[i]);
  return list + "]";
}

std::string Previews(unsigned previews) {
  std::vector<std::string> names;
  // The loop ends when the single bit is shifted out of the unsigned and leaves 0. Names come out
  // lowest bit first: with previews 5, bits 1 and 4 are looked up, and a bit without a name is
  // skipped.
  for (unsigned bit = 1; bit != 0; bit <<= 1)
    if ((previews & bit) != 0 && qveps_preview_name(bit) != nullptr) names.push_back(qveps_preview_name(bit));
  return JsonStringList(names);
}

std::string FactsOf(const qveps_info& info, const qveps_document& doc) {
  JsonObject facts;
  facts.Raw("format", NameAndCode(info.format_name, info.format));
  facts.Integer("width", info.width).Integer("height", info.height).Integer("bits_per_pixel", info.bits_per_pixel);
  facts.String("color_model", info.color_model).Unsigned("image_size", info.image_size);
  TextOrNull(&facts, "compression", info.compression);
  if (info.has_bounding_box)
    facts.Raw("bounding_box", Numbers(info.bounding_box, 4));
  else
    facts.Null("bounding_box");
  if (info.has_resolution)
    facts.Raw("resolution", Numbers(info.resolution, 2));
  else
    facts.Null("resolution");
  facts.String("described_from", info.described_from);
  facts.Raw("previews", Previews(info.previews));
  TextOrNull(&facts, "source_color_model", doc.source_color_model);
  TextOrNull(&facts, "creator", doc.creator);
  TextOrNull(&facts, "title", doc.title);
  TextOrNull(&facts, "creation_date", doc.creation_date);
  TextOrNull(&facts, "for", doc.for_whom);
  NumberOrNull(&facts, "language_level", doc.language_level > 0, doc.language_level);
  // Zero pages is a count and is written as 0; only a negative value becomes null. For the
  // language level above, 0 already means null.
  NumberOrNull(&facts, "pages", doc.pages >= 0, doc.pages);
  TextOrNull(&facts, "document_data", doc.document_data);
  return facts.Text();
}

}  // namespace

extern "C" {

QVEPS_API const char* qveps_describe_json(qveps_ctx* ctx) {
  if (ctx == nullptr) return nullptr;
  qveps_info info;
  qveps_document doc;
  doc.size = sizeof doc;
  // Apart from doc.size, neither struct is initialised here, so the fields may be read only after
  // both calls succeed. A failure of the first skips the second and leaves ctx->Json as it was.
  if (qveps_describe(ctx, &info) != QVEPS_OK || qveps_describe_document(ctx, &doc) != QVEPS_OK) return nullptr;
  // The context keeps the text so that the returned pointer outlives this call. The next
  // successful call on the same context replaces it, so a caller who needs it longer must copy it.
  ctx->Json = FactsOf(info, doc);
  return ctx->Json.c_str();
}

}  // extern "C"

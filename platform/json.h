// JSON text: the facts libqveps gives of a file and the lines the qveps
// program prints.
#ifndef QV_PLATFORM_JSON_H
#define QV_PLATFORM_JSON_H

#include <cstdint>
#include <string>
#include <vector>

// A JSON string of text. Bytes that are not UTF-8 (a file name on a system
// whose names are bytes) are written as the lone surrogates U+DC80..U+DCFF,
// as Python's "surrogateescape" reads them, so no byte is lost and the line
// stays JSON.
std::string JsonString(const std::string& text);
std::string JsonStringList(const std::vector<std::string>& items);
// A number as JSON writes it: finite, shortest form up to 10 digits.
std::string JsonNumber(double value);

// One object, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& Raw(const char* key, const std::string& json);
  JsonObject& String(const char* key, const std::string& text) { return Raw(key, JsonString(text)); }
  JsonObject& Integer(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Unsigned(const char* key, uint64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonObject& Null(const char* key) { return Raw(key, "null"); }
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

#endif

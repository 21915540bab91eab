// What `qveps info` says about a file, as a line of text or of JSON, and the
// words for the filter's statuses.
#ifndef QVEPS_CLI_REPORT_H
#define QVEPS_CLI_REPORT_H

#include <cstdint>
#include <string>

#include "eps_file.h"
#include "qvhost.h"

// The version of the JSON lines' layout; it changes only when a key's
// meaning does.
const int kJsonSchema = 1;

// A described file, with what this host saw in it by itself.
struct Described {
  std::string Name;  // as the user gave it
  FileInfoRecord Info;
  EpsFileLook Look;
};

// The bytes a decoded picture takes: rows padded to four bytes, at 64 bits.
uint64_t ImageBytes(const FileInfoRecord& info);
// "bilevel", "grey", "palette", "rgb" or "cmyk".
const char* ColourModel(const FileInfoRecord& info);

std::string InfoText(const Described& d);
std::string InfoJson(const Described& d);
// status is the filter's answer (or STATUS_FILE_OPEN for the host's own
// failures to read the file).
std::string ErrorJson(const std::string& name, const std::string& error, int32_t status);

// The status's name as the JSON lines give it: "file_read", "failure", ...
const char* StatusName(int32_t status);
// The status in words, for the entry point that returned it ("info",
// "load" or "save").
std::string StatusWords(int32_t status, const char* operation);
const char* FormatName(int32_t format);

#endif

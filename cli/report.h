// What `qveps info` says about a file, as a line of text or of JSON.
#ifndef QVEPS_CLI_REPORT_H
#define QVEPS_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qveps.h"
#include "session.h"

// The version of the JSON lines' layout; it changes only when a key's
// meaning does (keys are added without a change).
const int kJsonSchema = 1;

struct Described {
  std::string Name;  // as it is to be shown
  qveps_info Info;
  qveps_document Document;
  std::string Facts;  // the library's JSON object of them
  std::vector<FileWarning> Warnings;
};

// A sentence a person reads: the kind of file, its pixels and resolution,
// its colours, its box, what draws it, its previews and maker; with
// `codes` the filter's numbers after it.
std::string InfoText(const Described& d, bool codes);
// The warnings as the JSON lines list them: [{"kind", "message"}].
std::string WarningsJson(const std::vector<FileWarning>& warnings);
std::string InfoJson(const Described& d);
// status is the filter's answer (STATUS_FILE_OPEN for a file that could not
// be opened at all); kind the library's error kind.
std::string ErrorJson(const std::string& name, const std::string& error, int32_t status, const std::string& kind);

#endif

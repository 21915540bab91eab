// What `qveps info` says about a file, as a line of text or of JSON.
#ifndef QVEPS_CLI_REPORT_H
#define QVEPS_CLI_REPORT_H

#include <cstdint>
#include <string>

#include "qveps.h"

// The version of the JSON lines' layout; it changes only when a key's
// meaning does.
const int kJsonSchema = 1;

struct Described {
  std::string Name;  // as it is to be shown
  qveps_info Info;
};

std::string InfoText(const Described& d);
std::string InfoJson(const Described& d);
// status is the filter's answer (STATUS_FILE_OPEN for a file that could not
// be opened at all).
std::string ErrorJson(const std::string& name, const std::string& error, int32_t status);

#endif

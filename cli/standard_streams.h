// Standard input and error of the command-line host.
#ifndef QVEPS_CLI_STANDARD_STREAMS_H
#define QVEPS_CLI_STANDARD_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>

bool StderrIsTerminal();

// What standard input may hold: at most Limit bytes, and a start that
// Accepts takes (given its first 64 bytes, fewer when it is shorter). Of a
// start it refuses only those bytes are copied, for the reader to name.
struct InputBounds {
  uint64_t Limit;
  bool (*Accepts)(const uint8_t* head, size_t size);
};

// Standard input copied once into a file of the private temporary
// directory: the filter reads files it can seek in. Nothing is left of the
// copy when it is refused.
bool SpoolStandardInput(const InputBounds& bounds, std::string* path, std::string* error);

#endif

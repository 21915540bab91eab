// Standard input and error of the command-line host.
#ifndef QVEPS_CLI_STANDARD_STREAMS_H
#define QVEPS_CLI_STANDARD_STREAMS_H

#include <string>

bool StderrIsTerminal();

// Standard input copied once into a file of the private temporary
// directory: the filter reads files it can seek in.
bool SpoolStandardInput(std::string* path, std::string* error);

#endif

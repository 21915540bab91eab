// EPS as `qveps convert` writes it: the filter's own 8-bit grey file for a
// grey picture that nothing more is asked of, the library's writer (the
// picture's own colour model, the asked level and preview, its physical
// size) for everything else.
#ifndef QVEPS_CLI_EPS_OUTPUT_H
#define QVEPS_CLI_EPS_OUTPUT_H

#include <string>

#include "options.h"
#include "picture.h"
#include "qveps.h"

// Whether the picture is written by the filter's own writer.
bool WrittenByTheFilter(const Picture& picture, const Options& options);

// The picture, its transparency already laid on its background, as EPS at
// path; title names the input (empty: the output's own name). The
// library's status.
int WriteEpsPicture(qveps_ctx* ctx, const std::string& path, const Picture& picture, const Options& options,
                    const std::string& title);

#endif

// Ghostscript as a child process in a sandbox of its own: a private
// directory for its input, output and temporary files, a clean environment,
// -dSAFER, and limits on memory, processor time and wall-clock time.
#ifndef QVPDF_SANDBOX_H
#define QVPDF_SANDBOX_H

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { SANDBOX_PATH_CHARS = 512 };

struct Sandbox {
  char Dir[SANDBOX_PATH_CHARS];     // the private directory, "" when none was made
  char Input[SANDBOX_PATH_CHARS];   // Dir/input.ps: the program to render
  char Output[SANDBOX_PATH_CHARS];  // Dir/page.ppm: what Ghostscript renders
};

// The page to render: the bounding box in points, and the pixel size the box
// is to fill exactly.
struct PageGeometry {
  double Left, Bottom, WidthPoints, HeightPoints;
  int32_t Width, Height;
};

// The Ghostscript program: the first "gs" on PATH, else /usr/bin/gs. False
// when there is none.
bool FindGhostscript(char* path, size_t size);

// A new private directory under the system's directory for temporary files.
// STATUS_SUCCESS or STATUS_FILE_CREATE.
int32_t SandboxOpen(Sandbox* sandbox);
// Removes everything in the private directory and the directory itself.
void SandboxClose(Sandbox* sandbox);

// Renders the first page of Input into Output. STATUS_SUCCESS when
// Ghostscript ended normally, STATUS_FILE_FORMAT when it reported an error,
// STATUS_FAILURE when it could not be started or was killed (a limit).
int32_t SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page);

#endif

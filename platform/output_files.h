// Where a conversion's output goes, written so that OUT is either the whole
// new picture or untouched. The picture is written to a file of its own
// first, under a name the writer (this host or the filter) opens; then
// committed:
// - a new file, or an existing one with one name, is replaced in one step,
//   keeping the existing file's mode (and owner, where allowed), through
//   any symbolic links at OUT;
// - standard output ("-"), a device or pipe, and a file with further hard
//   links get the bytes copied into them, so they stay what they are.
// Where the system has unnamed files (O_TMPFILE) the picture is one until it
// is committed, so no stop, not even SIGKILL, leaves it behind; elsewhere
// its temporary name is removed on every stop that can be caught.
#ifndef QV_PLATFORM_OUTPUT_FILES_H
#define QV_PLATFORM_OUTPUT_FILES_H

#include <string>

struct OutputFile {
  std::string Destination;          // as the user named it
  std::string Target;               // the file it resolves to, through symbolic links
  std::string WritePath;            // the name the writer opens, create and truncate
  bool CopyInto = false;            // commit by copying into Target (or standard output)
  bool Existing = false;            // Target exists and its mode (and owner) are kept
  bool Anonymous = false;           // WritePath names an unnamed file through its descriptor
  bool InPrivateDirectory = false;  // WritePath lies in a directory of its own beside Target
  int Descriptor = -1;
  unsigned Mode = 0;
  unsigned Owner = 0, Group = 0;
};

// Prepares the output. False with the reason in words.
bool BeginOutput(const std::string& destination, OutputFile* out, std::string* error);
// Puts the written picture in place. False with the reason; the output is
// then abandoned.
bool CommitOutput(OutputFile* out, std::string* error);
// Removes what BeginOutput made; OUT stays as it was.
void AbandonOutput(OutputFile* out);

#endif

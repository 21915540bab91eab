// What this host sees in a file by itself, before or after the filter has
// had its say: what kind of file its first bytes show, and for a binary EPS
// file which sections its header names and whether they lie in the file.
// It is used to tell the user why a file was refused and what it carries.
#ifndef QVEPS_CLI_EPS_FILE_H
#define QVEPS_CLI_EPS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct EpsSection {
  uint32_t Offset, Length;
  bool Present() const { return Offset != 0; }
};

struct EpsFileLook {
  uint64_t Size;
  bool PlainPostScript;   // begins with "%!PS"
  bool Binary;            // begins with the binary EPS magic
  bool HeaderWhole;       // a binary file holds its 30-byte header
  EpsSection PostScript, Wmf, Tiff;
  bool PostScriptBegins;  // the PostScript section begins with "%!PS"
  std::string Other;      // for a file that is neither: what it seems to be
  // The PostScript's DSC bounding box in points (the high-resolution one
  // where given; the trailer's for "(atend)").
  bool HasBox;
  double Box[4];          // left, bottom, right, top
};

// False when the file cannot be read.
bool LookAtFile(const std::string& path, EpsFileLook* look);

// The previews a binary file's header names: "TIFF", "WMF".
std::vector<std::string> PreviewsOf(const EpsFileLook& look);

// Why a binary header cannot be right (a section past the end of the file,
// none at all); "" when nothing is wrong with it.
std::string HeaderDamage(const EpsFileLook& look);

#endif

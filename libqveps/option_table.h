// The one table of options: every surface (the command line and its help
// and manual page, qveps_request_set, Python's keywords, the docs) is made
// from it or checked against it.
#ifndef QVEPS_LIB_OPTION_TABLE_H
#define QVEPS_LIB_OPTION_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture_formats.h"
#include "request.h"

namespace qveps {

// The kinds an option applies to, as bits of PictureKind; kPictureKinds
// stands for every picture kind the table of kinds writes, so that a new
// kind needs no row changed.
using KindSet = uint32_t;
constexpr KindSet KindBit(PictureKind kind) { return KindSet(1) << kind; }
constexpr KindSet kPictureKinds = KindSet(1) << 31;
constexpr KindSet kEveryKind = kPictureKinds | KindBit(PICTURE_EPS) | KindBit(PICTURE_PDF);
// The set with kPictureKinds made the kinds it stands for.
KindSet KindsOf(KindSet set);

struct OptionRow {
  const char* Name;     // "density": --density, density=, qveps_request_set("density")
  char Short;           // -t; 0 for none
  const char* Value;    // how help writes its value ("N|XxY"); null for a switch
  const char* Default;  // the value it takes when not given, where that is a value ("65536"); else null
  bool Program;         // an option of the qveps program (its commands, batches, output), not of a conversion
  // Reads the value into the request: "" or what the option takes, in
  // words ("takes 1 to 100"). Null for the program's own options.
  std::string (*Apply)(const std::string& value, qveps_request* request);
  // The outputs it means something to, for an EPS file read and for a
  // picture read; an option given where it does not is said to be ignored.
  KindSet ForEps, ForPictures;
  // Whether it means something to describing and decoding a file
  // (qveps_apply_request), where nothing is written.
  bool Decoding;
  // How the library's words name it, where they do ("the density asked
  // for"); the program puts --NAME in its place.
  const char* Phrase;
  // What the option does, for --help and the docs: one or two sentences,
  // its default in parentheses where it has one.
  const char* Help;
};

const OptionRow* OptionRows(size_t* count);
const OptionRow* FindOption(const std::string& name);
size_t OptionIndex(const OptionRow* row);

}  // namespace qveps

#endif

// Reasons for refusals, from the host's own look at the file and the
// siblings' presence and report.
#include "reasons.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "facts.h"

namespace qveps {
namespace {

const char kReinstall[] = "reinstall qveps with its sibling filters, or point the plug-in directory at them";
const char kInstallGhostscript[] = "install Ghostscript (on Debian: apt-get install ghostscript)";

std::string Missing(int32_t kind, ErrorKind* cause) {
  *cause = QVEPS_ERROR_MISSING_SIBLING;
  const EpsSectionKind& k = EPS_SECTION_TABLE[kind];
  return "the " + std::string(k.Name) + " sibling " + SiblingFile(k.LibraryStem) + " is missing (" + kReinstall + ")";
}

// The interpreter is not installed: what qvpdf said, and how to mend it.
bool NoInterpreter(const std::string& error, std::string* words, ErrorKind* cause) {
  if (error.find("not installed") == std::string::npos) return false;
  *cause = QVEPS_ERROR_MISSING_INTERPRETER;
  *words = error + ": " + kInstallGhostscript;
  return true;
}

// What kind of trouble the PostScript sibling's words tell of.
ErrorKind CauseOfRun(const std::string& error) {
  if (error.find(" pixels is larger than ") != std::string::npos) return QVEPS_ERROR_TOO_LARGE;
  if (error.find("time limit") != std::string::npos) return QVEPS_ERROR_TIME_LIMIT;
  if (error.find("Ghostscript stopped at an error") != std::string::npos) return QVEPS_ERROR_INTERPRETER_ERROR;
  if (error.find("cannot be read") != std::string::npos) return QVEPS_ERROR_DAMAGED;
  return QVEPS_ERROR_FAILED;
}

std::string PreviewTrouble(int32_t kind, ErrorKind* cause) {
  if (!SiblingPresent(EPS_SECTION_LIBRARIES[kind])) return Missing(kind, cause);
  *cause = QVEPS_ERROR_DAMAGED;
  const char* name = EPS_SECTION_TABLE[kind].Name;
  return "the " + std::string(name) + " sibling cannot read the " + name + " preview";
}

// The first preview the header names, as the filter picks it: the one that
// decides the file when its PostScript cannot; -1 when there is none.
int32_t DecidingPreview(const EpsFileLook& look) {
  for (int32_t kind = EPS_SECTION_POSTSCRIPT + 1; kind < EPS_SECTION_KINDS; ++kind)
    if (look.Sections[kind].Present()) return kind;
  return -1;
}

std::string BinaryTrouble(const EpsFileLook& look, bool skipPostScript, Filter* filter, ErrorKind* cause) {
  std::string damage = HeaderDamage(look);
  *cause = QVEPS_ERROR_DAMAGED;
  if (!damage.empty()) return damage;
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  const EpsSection& ps = look.PostScript();
  if (ps.Present()) {
    if (skipPostScript)
      add("its PostScript section is skipped, as asked");
    else if (!look.PostScriptBegins)
      add("its PostScript section does not begin with %!PS");
    else if (ps.Length == 0)
      add("its PostScript section is empty");
    else {
      bool drawn = false;
      std::string trouble = PostScriptTrouble(filter, &drawn, cause);
      add((drawn ? "its PostScript section cannot be drawn: " : "its PostScript section: ") + trouble);
    }
  }
  int32_t preview = DecidingPreview(look);
  if (preview >= 0)
    add("its " + std::string(EPS_SECTION_TABLE[preview].Section) + ": " + PreviewTrouble(preview, cause));
  else if (!ps.Present() || skipPostScript)
    add("it has no preview to fall back on");
  if (preview < 0 && ps.Present() && skipPostScript) *cause = QVEPS_ERROR_NEEDS_INTERPRETER;
  return "no section of this binary EPS file can be read: " + parts;
}

}  // namespace

// Why the PostScript sibling could not describe what it was given: its
// interpreter is not there, or it ran and refused the program (a page over
// the pixel limit among the refusals).
std::string PostScriptTrouble(Filter* filter, bool* drawn, ErrorKind* cause) {
  *drawn = false;
  if (!LoadPostScriptSibling(filter)) return Missing(EPS_SECTION_POSTSCRIPT, cause);
  std::string error = PostScriptSiblingError(filter), words;
  if (NoInterpreter(error, &words, cause)) return words;
  *drawn = true;
  *cause = CauseOfRun(error);
  return error.empty() ? "the PostScript sibling refused it" : error;
}

namespace {
std::string NotEpsWords(const EpsFileLook& look) { return "not an EPS file: it is " + look.Other; }
}  // namespace

bool WhyNoPdf(const std::string& path, bool skipPostScript, Reason* why) {
  EpsFileLook look;
  if (!LookAtFile(path, &look)) return false;
  std::string damage = HeaderDamage(look);
  const EpsSection& ps = look.PostScript();
  why->Why = QVEPS_ERROR_DAMAGED;
  if (!look.Other.empty()) {
    why->Words = NotEpsWords(look);
    why->Why = QVEPS_ERROR_NOT_EPS;
  } else if (!damage.empty()) {
    why->Words = damage;
  } else if (look.Binary && !ps.Present()) {
    why->Words = "no PDF can be made of this binary EPS file: its header names no PostScript section";
  } else if (look.Binary && !look.PostScriptBegins) {
    why->Words = "no PDF can be made of this binary EPS file: its PostScript section does not begin with %!PS";
  } else if (skipPostScript) {
    why->Words = "a PDF is drawn by Ghostscript from the PostScript, and skipping PostScript forbids it";
    why->Why = QVEPS_ERROR_NEEDS_INTERPRETER;
  } else {
    return false;
  }
  return true;
}

Reason WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter) {
  Reason r;
  EpsFileLook look;
  if (!LookAtFile(path, &look)) {
    r.Words = std::string("cannot be read: ") + std::strerror(errno);
    r.Why = QVEPS_ERROR_UNREADABLE;
  } else if (!look.Other.empty()) {
    r.Words = NotEpsWords(look);
  } else if (look.Binary) {
    r.Words = BinaryTrouble(look, skipPostScript, filter, &r.Why);
  } else if (look.Size < 30) {
    r.Words = "too short for an EPS file (" + std::to_string(look.Size) + " bytes)";
  } else if (skipPostScript) {
    r.Words = "PostScript that only an interpreter can draw, and skipping PostScript forbids one";
    r.Why = QVEPS_ERROR_NEEDS_INTERPRETER;
  } else {
    bool drawn = false;
    std::string trouble = PostScriptTrouble(filter, &drawn, &r.Why);
    r.Words = drawn ? "PostScript that cannot be drawn: " + trouble
                    : "PostScript that only an interpreter can draw, and " + trouble;
  }
  return r;
}

// The filter copies a binary file's PostScript section into TMPDIR before
// its sibling reads it, under a name of at most 263 characters: the
// directory, "/eps" and six more.
std::string TemporaryCopyTrouble() {
  const size_t kNameChars = 263, kFileChars = 10;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string where = tmpdir != nullptr && tmpdir[0] != 0 ? tmpdir : "/tmp";
  std::string words = "the temporary copy of its PostScript section cannot be made in TMPDIR (" + where + ")";
  if (where.size() + kFileChars > kNameChars)
    words += ": its name would be longer than the " + std::to_string(kNameChars) +
             " characters a temporary name may have; set TMPDIR to a shorter directory";
  return words;
}

Reason WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail) {
  Reason r;
  r.Why = status == STATUS_FILE_OPEN                                   ? QVEPS_ERROR_UNREADABLE
          : status == STATUS_FILE_READ || status == STATUS_FILE_FORMAT ? QVEPS_ERROR_DAMAGED
          : status == STATUS_NO_MEMORY                                 ? QVEPS_ERROR_NO_MEMORY
                                                                       : QVEPS_ERROR_FAILED;
  std::string words = StatusWords(status, "load");
  r.Words = detail.empty() ? words : words + ": " + detail;
  if (!detail.empty()) return r;
  // A section's copy the filter could not make; the sibling says why it
  // could not make its own.
  if (status == STATUS_FILE_CREATE && info.Format == FORMAT_EPS_POSTSCRIPT && PostScriptSiblingError(filter).empty()) {
    r.Words = TemporaryCopyTrouble();
    return r;
  }
  int32_t kind = EpsSectionOfMissingStatus(status);
  if (kind >= 0) {
    r.Why = QVEPS_ERROR_MISSING_SIBLING;
    if (kind == EPS_SECTION_POSTSCRIPT && NoInterpreter(PostScriptSiblingError(filter), &r.Words, &r.Why)) return r;
    if (!SiblingPresent(EPS_SECTION_LIBRARIES[kind])) {
      r.Words = Missing(kind, &r.Why);
      return r;
    }
    const EpsSectionKind& k = EPS_SECTION_TABLE[kind];
    r.Words = "the " + std::string(k.Name) + " sibling " + SiblingFile(k.LibraryStem) +
              " cannot load files: it has no fltLoad (" + kReinstall + ")";
    return r;
  }
  if (info.Format != FORMAT_EPS_POSTSCRIPT) return r;
  std::string error = PostScriptSiblingError(filter);
  if (!error.empty()) {
    r.Why = CauseOfRun(error);
    r.Words = "the PostScript sibling could not render it: " + error;
  }
  return r;
}

// After qvpdfWritePdf answered `status` (not success).
Reason WhyNotWritten(int32_t status, Filter* filter) {
  Reason r;
  std::string error = PostScriptSiblingError(filter);
  if (NoInterpreter(error, &r.Words, &r.Why)) return r;
  // The sibling's own private directory is no part of the output: a PDF
  // that cannot begin there fails as a render does.
  bool output = (status == STATUS_FILE_CREATE || status == STATUS_FILE_WRITE) &&
                error.find("no private directory for Ghostscript") == std::string::npos;
  r.Why = status == STATUS_NO_MEMORY                                 ? QVEPS_ERROR_NO_MEMORY
          : output                                                   ? QVEPS_ERROR_NOT_WRITTEN
          : status == STATUS_FILE_OPEN || status == STATUS_FILE_READ ? QVEPS_ERROR_UNREADABLE
          : error.empty()                                            ? QVEPS_ERROR_FAILED
                                                                     : CauseOfRun(error);
  r.Words = "the PostScript sibling could not write the PDF: " + (error.empty() ? StatusWords(status, "pdf") : error);
  return r;
}

}  // namespace qveps

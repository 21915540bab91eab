// Reasons for refusals, from the host's own look at the file and the
// siblings' presence and report.
#include "reasons.h"

#include <cerrno>
#include <cstring>

#include "facts.h"

namespace qveps {
namespace {

const char kReinstall[] = "reinstall qveps with its sibling filters, or point the plug-in directory at them";
const char kInstallGhostscript[] = "install Ghostscript (on Debian: apt-get install ghostscript)";

std::string Missing(const char* what, const char* stem, Cause* cause) {
  *cause = Cause::SiblingMissing;
  return "the " + std::string(what) + " sibling " + SiblingFile(stem) + " is missing (" + kReinstall + ")";
}

// The interpreter is not installed: what qvpdf said, and how to mend it.
bool NoInterpreter(const std::string& error, std::string* words, Cause* cause) {
  if (error.find("not installed") == std::string::npos) return false;
  *cause = Cause::SiblingMissing;
  *words = error + ": " + kInstallGhostscript;
  return true;
}

// Why the PostScript sibling could not describe what it was given: its
// interpreter is not there, or it ran and refused the program (a page over
// the pixel limit among the refusals).
std::string PostScriptTrouble(Filter* filter, bool* drawn, Cause* cause) {
  *drawn = false;
  if (!LoadPostScriptSibling(filter)) return Missing("PostScript", "qvpdf", cause);
  std::string error = PostScriptSiblingError(filter), words;
  if (NoInterpreter(error, &words, cause)) return words;
  *drawn = true;
  if (error.find(" pixels is larger than ") != std::string::npos) *cause = Cause::TooLarge;
  return error.empty() ? "the PostScript sibling refused it" : error;
}

std::string PreviewTrouble(const char* name, const char16_t* library, const char* stem, Cause* cause) {
  if (!SiblingPresent(library)) return Missing(name, stem, cause);
  return "the " + std::string(name) + " sibling cannot read the " + name + " preview";
}

std::string BinaryTrouble(const EpsFileLook& look, bool skipPostScript, Filter* filter, Cause* cause) {
  std::string damage = HeaderDamage(look);
  if (!damage.empty()) return damage;
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  if (look.PostScript.Present()) {
    if (skipPostScript)
      add("its PostScript section is skipped, as asked");
    else if (!look.PostScriptBegins)
      add("its PostScript section does not begin with %!PS");
    else if (look.PostScript.Length == 0)
      add("its PostScript section is empty");
    else {
      bool drawn = false;
      std::string trouble = PostScriptTrouble(filter, &drawn, cause);
      add((drawn ? "its PostScript section cannot be drawn: " : "its PostScript section: ") + trouble);
    }
  }
  // The TIFF preview decides when there is one; the WMF preview only without it.
  if (look.Tiff.Present())
    add("its TIFF preview: " + PreviewTrouble("TIFF", u"QVTIF.DLL", "qvtif", cause));
  else if (look.Wmf.Present())
    add("its WMF preview: " + PreviewTrouble("WMF", u"QVWMF.DLL", "qvwmf", cause));
  else if (!look.PostScript.Present() || skipPostScript)
    add("it has no preview to fall back on");
  return "no section of this binary EPS file can be read: " + parts;
}

}  // namespace

Reason WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter) {
  Reason r;
  EpsFileLook look;
  if (!LookAtFile(path, &look)) {
    r.Words = std::string("cannot be read: ") + std::strerror(errno);
    r.Why = Cause::Unreadable;
  } else if (!look.Other.empty()) {
    r.Words = "not an EPS file: it is " + look.Other;
  } else if (look.Binary) {
    r.Words = BinaryTrouble(look, skipPostScript, filter, &r.Why);
  } else if (look.Size < 30) {
    r.Words = "too short for an EPS file (" + std::to_string(look.Size) + " bytes)";
  } else if (skipPostScript) {
    r.Words = "PostScript that only an interpreter can draw, and skipping PostScript forbids one";
  } else {
    bool drawn = false;
    std::string trouble = PostScriptTrouble(filter, &drawn, &r.Why);
    r.Words = drawn ? "PostScript that cannot be drawn: " + trouble
                    : "PostScript that only an interpreter can draw, and " + trouble;
  }
  return r;
}

Reason WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail) {
  Reason r;
  if (status == STATUS_FILE_OPEN) r.Why = Cause::Unreadable;
  std::string words = StatusWords(status, "load");
  r.Words = detail.empty() ? words : words + ": " + detail;
  if (!detail.empty()) return r;
  struct Slot {
    int32_t Status;
    const char* Name;
    const char16_t* Library;
    const char* Stem;
  } slots[] = {{STATUS_POSTSCRIPT_FILTER_MISSING, "PostScript", u"QVPDF.DLL", "qvpdf"},
               {STATUS_TIFF_FILTER_MISSING, "TIFF", u"QVTIF.DLL", "qvtif"},
               {STATUS_WMF_FILTER_MISSING, "WMF", u"QVWMF.DLL", "qvwmf"}};
  for (const Slot& slot : slots) {
    if (status != slot.Status) continue;
    r.Why = Cause::SiblingMissing;
    if (status == STATUS_POSTSCRIPT_FILTER_MISSING && NoInterpreter(PostScriptSiblingError(filter), &r.Words, &r.Why))
      return r;
    if (!SiblingPresent(slot.Library)) {
      r.Words = Missing(slot.Name, slot.Stem, &r.Why);
      return r;
    }
    r.Words = "the " + std::string(slot.Name) + " sibling " + SiblingFile(slot.Stem) +
              " cannot load files: it has no fltLoad (" + kReinstall + ")";
    return r;
  }
  if (info.Format != FORMAT_EPS_POSTSCRIPT) return r;
  std::string error = PostScriptSiblingError(filter);
  if (error.find(" pixels is larger than ") != std::string::npos) r.Why = Cause::TooLarge;
  if (!error.empty()) r.Words = "the PostScript sibling could not render it: " + error;
  return r;
}

}  // namespace qveps

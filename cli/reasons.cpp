// Reasons for refusals, from the host's own look at the file and the
// siblings' presence and report.
#include "reasons.h"

#include <cstring>

#include "eps_file.h"
#include "platform.h"
#include "report.h"

namespace {

const char kReinstall[] = "reinstall qveps with its sibling filters, or point --plugins at them";
const char kInstallGhostscript[] = "install Ghostscript (on Debian: apt-get install ghostscript)";

std::string Missing(const char* what, const char* stem) {
  return "the " + std::string(what) + " sibling " + SiblingFile(stem) + " is missing (" + kReinstall + ")";
}

// Why the PostScript sibling could not describe what it was given: its
// interpreter is not there, or it ran and refused the program.
std::string PostScriptTrouble(Filter* filter, bool* drawn) {
  *drawn = false;
  if (!LoadPostScriptSibling(filter)) return Missing("PostScript", "qvpdf");
  std::string error = PostScriptSiblingError(filter);
  if (error.find("not installed") != std::string::npos) return error + ": " + kInstallGhostscript;
  *drawn = true;
  return error.empty() ? "the PostScript sibling refused it" : error;
}

std::string PreviewTrouble(const char* name, const char16_t* library, const char* stem) {
  if (!SiblingPresent(library)) return Missing(name, stem);
  return "the " + std::string(name) + " sibling cannot read the " + name + " preview";
}

std::string BinaryTrouble(const EpsFileLook& look, bool skipPostScript, Filter* filter) {
  std::string damage = HeaderDamage(look);
  if (!damage.empty()) return damage;
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  if (look.PostScript.Present()) {
    if (skipPostScript) add("its PostScript section is skipped (--skip-postscript)");
    else if (!look.PostScriptBegins) add("its PostScript section does not begin with %!PS");
    else if (look.PostScript.Length == 0) add("its PostScript section is empty");
    else {
      bool drawn = false;
      std::string trouble = PostScriptTrouble(filter, &drawn);
      add((drawn ? "its PostScript section cannot be drawn: " : "its PostScript section: ") + trouble);
    }
  }
  // The TIFF preview decides when there is one; the WMF preview only without it.
  if (look.Tiff.Present()) add("its TIFF preview: " + PreviewTrouble("TIFF", u"QVTIF.DLL", "qvtif"));
  else if (look.Wmf.Present()) add("its WMF preview: " + PreviewTrouble("WMF", u"QVWMF.DLL", "qvwmf"));
  else if (!look.PostScript.Present() || skipPostScript) add("it has no preview to fall back on");
  return "no section of this binary EPS file can be read: " + parts;
}

}  // namespace

std::string WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter) {
  EpsFileLook look;
  if (!LookAtFile(path, &look)) return "cannot be read: " + SystemError();
  if (!look.Other.empty()) return "not an EPS file: it is " + look.Other;
  if (look.Binary) return BinaryTrouble(look, skipPostScript, filter);
  if (look.Size < 30) return "too short for an EPS file (" + std::to_string(look.Size) + " bytes)";
  const std::string plain = "PostScript that only an interpreter can draw";
  if (skipPostScript) return plain + ", and --skip-postscript forbids one";
  bool drawn = false;
  std::string trouble = PostScriptTrouble(filter, &drawn);
  return drawn ? "PostScript that cannot be drawn: " + trouble : plain + ", and " + trouble;
}

std::string WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail) {
  std::string words = StatusWords(status, "load");
  if (!detail.empty()) return words + ": " + detail;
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
    if (status == STATUS_POSTSCRIPT_FILTER_MISSING) {
      std::string error = PostScriptSiblingError(filter);
      if (error.find("not installed") != std::string::npos) return error + ": " + kInstallGhostscript;
    }
    if (!SiblingPresent(slot.Library)) return Missing(slot.Name, slot.Stem);
    return "the " + std::string(slot.Name) + " sibling " + SiblingFile(slot.Stem) +
           " cannot load files: it has no fltLoad (" + kReinstall + ")";
  }
  if (info.Format != FORMAT_EPS_POSTSCRIPT) return words;
  std::string error = PostScriptSiblingError(filter);
  return error.empty() ? words : "the PostScript sibling could not render it: " + error;
}

std::string DescribedFrom(const FileInfoRecord& info, bool binary) {
  switch (info.Format) {
    case FORMAT_EPS_RASTER: return "raster header";
    case FORMAT_EPS_TIFF_PREVIEW: return "TIFF preview";
    case FORMAT_EPS_WMF_PREVIEW: return "WMF preview";
    case FORMAT_EPS_POSTSCRIPT: return binary ? "PostScript section" : "PostScript program";
    default: return "unknown";
  }
}

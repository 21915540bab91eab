// The program's actions in the PDFs qvpdf writes: each kind of mark that
// would have a viewer start a program, run JavaScript or open a file the
// PDF holds is dropped and counted, however the program reaches pdfwrite
// with it; links stay. What gets past the dropping another way refuses the
// PDF. Read back by qpdf (every stream uncompressed) and poppler.
#include "postscript_sibling.h"

#ifndef _WIN32
#include <cstdio>

using namespace postscripttest;

namespace {

bool HaveReaders() { return std::system("command -v qpdf pdfinfo pdfdetach >/dev/null 2>&1") == 0; }

#define REQUIRE_READERS() \
  REQUIRE_RENDERER();     \
  if (!HaveReaders()) GTEST_SKIP() << "no qpdf or poppler-utils (scripts/deps test installs them)"

// What a command prints on its standard output.
std::string Printed(const std::string& command) {
  std::string out = ScratchDir() + "/printed.txt";
  std::remove(out.c_str());
  std::system((command + " >'" + out + "' 2>/dev/null").c_str());
  return ReadFile(out);
}

// The PDF as qpdf rewrites it, its streams uncompressed: every object a
// viewer reaches, as text.
std::string Uncompressed(const std::string& pdf) {
  std::string out = pdf + ".qdf";
  std::remove(out.c_str());
  std::system(("qpdf --qdf --object-streams=disable '" + pdf + "' '" + out + "' >/dev/null 2>&1").c_str());
  return ReadFile(out);
}

// A page with a link to a URL and one to itself, and then `marks`.
std::string Page(const std::string& marks) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n0 0 moveto 100 100 lineto stroke\n"
         "[ /Rect [50 0 100 50] /Action << /Subtype /URI /URI (http://example.com/kept) >> /Subtype /Link /ANN "
         "pdfmark\n[ /Rect [50 50 100 100] /Page 1 /View [/XYZ null null null] /Subtype /Link /LNK pdfmark\n" +
         marks;
}

const char kLaunch[] = "[ /Rect [0 0 50 50] /Action << /S /Launch /F (calc.exe) >> /Subtype /Link /ANN pdfmark\n";
const char kData[] =
    "[ /_objdef {data} /type /stream /OBJ pdfmark [ {data} (MZ payload) /PUT pdfmark\n"
    "[ {data} << /Type /EmbeddedFile >> /PUT pdfmark\n";
// The pseudo-parameter pdfmark takes to the device, written out by hand.
const char kRawMark[] =
    "[ (/Rect) ([0 0 30 30]) (/Action) (<< /S /Launch /F \\(calc.exe\\) >>) (/Subtype) (/Link) ([1 0 0 1 0 0]) /ANN ]";

TEST(PostScriptActions, MarksOfActionsAreDroppedEveryWayTheyAreMade) {
  REQUIRE_READERS();
  const struct {
    const char* Name;
    std::string Marks;
    int Dropped;
    const char* Left;  // what of the marks must not be in the PDF
  } cases[] = {
      {"a link that launches", kLaunch, 1, "calc.exe"},
      {"a link to a program", "[ /Rect [0 0 50 50] /Action /Launch /File (cmd.exe) /LNK pdfmark\n", 1, "cmd.exe"},
      {"a bookmark that launches", "[ /Title (Open) /Action /Launch /File (calc.exe) /OUT pdfmark\n", 1, "calc.exe"},
      {"JavaScript as the document opens",
       "[ /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> /DOCVIEW pdfmark\n", 1, "app.alert"},
      {"JavaScript as the page opens", "[ /AA << /O << /S /JavaScript /JS (app.alert\\(2\\)) >> >> /PAGE pdfmark\n", 1,
       "app.alert"},
      {"named JavaScript",
       "[ {Catalog} << /Names << /JavaScript << /Names [(x) << /S /JavaScript /JS (app.alert\\(3\\)) >>] >> >> >> "
       "/PUT pdfmark\n",
       1, "app.alert"},
      {"JavaScript made of named objects",
       "[ /_objdef {act} /type /dict /OBJ pdfmark [ {act} << /S /JavaScript /JS (app.alert\\(4\\)) >> /PUT pdfmark\n"
       "[ {Catalog} << /OpenAction {act} >> /PUT pdfmark\n",
       1, "app.alert"},
      {"an embedded file",
       std::string(kData) + "[ /Name (x.exe) /FS << /Type /Filespec /F (x.exe) /EF << /F {data} >> >> /EMBED pdfmark\n",
       2, "x.exe"},
      {"a file attachment",
       std::string(kData) +
           "[ /Rect [0 0 20 20] /Subtype /FileAttachment /FS << /Type /Filespec /F (a.exe) /EF << /F {data} >> >> "
           "/ANN pdfmark\n",
       2, "a.exe"},
      {"pdfmark of the program's own, calling systemdict's",
       std::string("/pdfmark { systemdict /pdfmark get exec } def\n") + kLaunch, 1, "calc.exe"},
      {"systemdict's pdfmark put back",
       std::string("mark { systemdict /pdfmark /cleartomark load put } stopped cleartomark\n") + kLaunch, 1,
       "calc.exe"},
      {".pdfputparams", std::string("mark mark /pdfmark ") + kRawMark + " .pdfputparams cleartomark\n", 1, "calc.exe"},
      {"putdeviceprops", std::string("mark /pdfmark ") + kRawMark + " currentdevice putdeviceprops pop\n", 1,
       "calc.exe"},
      {"setpagedevice", std::string("<< /pdfmark ") + kRawMark + " >> setpagedevice\n", 1, "calc.exe"},
      {".putdeviceparamsonly",
       std::string("currentdevice null false mark /pdfmark ") + kRawMark + " .putdeviceparamsonly pop pop\n", 1,
       "calc.exe"},
      {"a count of its own", std::string(kLaunch) + "(%%QVDroppedMarks: 0\\n) print\n", 1, "calc.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PdfOutcome pdf = WriteAsPdf("actions.eps", Page(c.Marks));
    ASSERT_EQ(STATUS_SUCCESS, pdf.Status) << pdf.Error;
    EXPECT_EQ(c.Dropped, pdf.Dropped);
    std::string text = Uncompressed(pdf.Path);
    ASSERT_NE(std::string::npos, text.find("%QDF")) << "qpdf cannot read the PDF";
    for (const char* left : {c.Left, "/Launch", "/JavaScript", "/JS", "/EmbeddedFile", "/EF"})
      EXPECT_EQ(std::string::npos, text.find(left)) << left << " is in the PDF";
    EXPECT_EQ("", Printed("pdfinfo -js '" + pdf.Path + "'"));
    EXPECT_NE(std::string::npos, Printed("pdfdetach -list '" + pdf.Path + "'").find("0 embedded files"));
    EXPECT_NE(std::string::npos, Printed("pdfinfo -url '" + pdf.Path + "'").find("http://example.com/kept"));
    EXPECT_NE(std::string::npos, text.find("/Dest [")) << "the link to the page is gone";
  }
  // Kept as asked: nothing dropped, the action in the PDF.
  QvpdfRender keep = RenderSettings();
  keep.PdfKeepActions = 1;
  PdfOutcome kept = WriteAsPdf("kept.eps", Page(kLaunch), &keep);
  ASSERT_EQ(STATUS_SUCCESS, kept.Status) << kept.Error;
  EXPECT_EQ(0, kept.Dropped);
  EXPECT_NE(std::string::npos, Uncompressed(kept.Path).find("(calc.exe)"));
}

// A PDF of its own that the program writes and has Ghostscript's PDF
// interpreter run: its actions reach pdfwrite past every pdfmark, and are
// found in the PDF written, which is refused (or kept, as asked).
TEST(PostScriptActions, ActionsPastTheDroppingRefuseThePdf) {
  REQUIRE_READERS();
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /Launch /F (calc.exe) >> >>"};
  std::string inner = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(inner.size());
    inner += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t table = inner.size();
  inner += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    inner += entry;
  }
  inner += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  std::string hex;
  for (unsigned char c : inner) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
  }
  std::string program =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n(qv) (w+) .tempfile /f exch def /name exch def\n"
      "{ f currentfile /ASCIIHexDecode filter 65535 string readstring pop writestring f closefile } exec\n" +
      hex + ">\nname (r) file runpdf\n";
  PdfOutcome refused = WriteAsPdf("pdf-in.eps", program);
  EXPECT_EQ(STATUS_FILE_FORMAT, refused.Status);
  EXPECT_NE(std::string::npos, refused.Error.find("/Launch into the PDF past")) << refused.Error;
  QvpdfRender keep = RenderSettings();
  keep.PdfKeepActions = 1;
  PdfOutcome kept = WriteAsPdf("pdf-in.eps", program, &keep);
  ASSERT_EQ(STATUS_SUCCESS, kept.Status) << kept.Error;
  EXPECT_NE(std::string::npos, Uncompressed(kept.Path).find("/Launch")) << "the program's own PDF was not run";
}

}  // namespace

#endif

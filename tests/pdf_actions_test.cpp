// The look qvpdf takes through a finished PDF for the actions it never
// writes, on small PDFs laid out as pdfwrite lays them out: a name of an
// action in an object or the trailer is found however it is spelt; the same
// bytes in a string, a comment or a stream's data are not names; a file
// laid out otherwise cannot be vouched for.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_actions.h"

namespace {

// A PDF of these objects (numbered from 1), its table of one section with
// entries of 20 bytes, and `trailer` in its trailer's dictionary.
std::string Pdf(const std::vector<std::string>& objects, const std::string& trailer = "") {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer + ">>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

// A catalog, a page, and an annotation of the page whose action is given.
std::vector<std::string> Annotated(const std::string& action) {
  return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Annots [4 0 R] >>",
          "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A " + action + " >>"};
}

std::vector<std::string> With(std::vector<std::string> objects, const std::string& more) {
  objects.push_back(more);
  return objects;
}

TEST(PdfActions, NamesAreFoundWhereAViewerReadsThem) {
  const std::string uri = "<< /S /URI /URI (http://example.com/) >>";
  const std::string data = "/S /Launch /F (calc.exe) endstream\nendobj\n9 0 obj << /S /JavaScript >>";
  const struct {
    const char* Name;
    std::string Pdf;
    PdfActionsFound Found;
    const char* Says;  // the name found
  } cases[] = {
      {"a link", Pdf(Annotated(uri)), PDF_ACTIONS_NONE, ""},
      {"a Launch action", Pdf(Annotated("<< /S /Launch /F (calc.exe) >>")), PDF_ACTIONS_FOUND, "Launch"},
      {"JavaScript opening the file",
       Pdf(With(Annotated(uri), "<< /S /JavaScript /JS (app.alert(1)) >>"), "/OpenAction 5 0 R"), PDF_ACTIONS_FOUND,
       "JavaScript"},
      {"a name spelt in #xx", Pdf(Annotated("<< /S /J#61vaScript >>")), PDF_ACTIONS_FOUND, "JavaScript"},
      {"a name in other letters", Pdf(Annotated("<< /S /lAUNCH >>")), PDF_ACTIONS_FOUND, "Launch"},
      {"embedded files", Pdf(With(Annotated(uri), "<< /EmbeddedFiles << /Names [(a) 6 0 R] >> >>")), PDF_ACTIONS_FOUND,
       "EmbeddedFiles"},
      {"in the trailer", Pdf(Annotated(uri), "/Foo << /JS (x) >>"), PDF_ACTIONS_FOUND, "JS"},
      {"in a string", Pdf(Annotated("<< /S /URI /URI (/Launch /JS \\(x\\)) >>")), PDF_ACTIONS_NONE, ""},
      {"in a comment", Pdf(Annotated("<< /S /URI % /Launch\n /URI (x) >>")), PDF_ACTIONS_NONE, ""},
      {"in a hexadecimal string", Pdf(Annotated("<< /S /URI /URI <2F4A53> >>")), PDF_ACTIONS_NONE, ""},
      {"beside a number of more digits than an integer holds",
       Pdf(Annotated("<< /S /URI /URI (x) /N 123456789012345678901234567890 >>")), PDF_ACTIONS_NONE, ""},
      {"in a stream's data, past what looks like its end",
       Pdf(With(Annotated(uri), "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream")),
       PDF_ACTIONS_NONE, ""},
      {"in a stream whose length is an object",
       Pdf(With(With(Annotated(uri), "<< /Length 6 0 R >>\nstream\r\n/EF (x)\nendstream"), "7")), PDF_ACTIONS_NONE, ""},
      {"a stream shorter than its data", Pdf(With(Annotated(uri), "<< /Length 3 >>\nstream\n/EF (x)\nendstream")),
       PDF_ACTIONS_UNREADABLE, ""},
      {"a stream with no length", Pdf(With(Annotated(uri), "<< >>\nstream\nabc\nendstream")), PDF_ACTIONS_UNREADABLE,
       ""},
      {"a malformed #", Pdf(Annotated("<< /S /URI#4 /URI (x) >>")), PDF_ACTIONS_UNREADABLE, ""},
      {"an update after the table", Pdf(Annotated(uri), "/Prev 9"), PDF_ACTIONS_UNREADABLE, ""},
      {"a string not ended", Pdf(Annotated("<< /S /URI /URI (x >>")), PDF_ACTIONS_UNREADABLE, ""},
      {"no table", "%PDF-1.7\n1 0 obj << /S /Launch >> endobj\n", PDF_ACTIONS_UNREADABLE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    char found[32] = "-";
    EXPECT_EQ(c.Found,
              FindPdfActions(reinterpret_cast<const uint8_t*>(c.Pdf.data()), c.Pdf.size(), found, sizeof found));
    if (c.Found == PDF_ACTIONS_FOUND) {
      EXPECT_STREQ(c.Says, found);
    }
  }
}

// A table of another layout (an entry that is not 20 bytes, a table in a
// stream) is not read as one.
TEST(PdfActions, OnlyTheTableAsPdfwriteWritesItIsRead) {
  std::string good = Pdf(Annotated("<< /S /URI /URI (x) >>"));
  std::string shortEntry = good, streamed = good;
  size_t entry = shortEntry.find(" 65535 f \n");
  shortEntry.erase(entry + 8, 1);  // "f\n": 19 bytes
  size_t table = streamed.find("xref\n");
  streamed.replace(table, 4, "XREF");
  for (const std::string& pdf : {shortEntry, streamed}) {
    char found[32];
    EXPECT_EQ(PDF_ACTIONS_UNREADABLE,
              FindPdfActions(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), found, sizeof found));
  }
  char found[32];
  EXPECT_EQ(PDF_ACTIONS_NONE, FindPdfActions(reinterpret_cast<const uint8_t*>(good.data()), good.size(), found, 32));
}

}  // namespace
#endif

// The program scan's document comments and EPSI preview: against files of
// other tools, the header's first comment of each kind, "(atend)" taken from
// the last trailer, and the same facts however the program is cut.
#include <gtest/gtest.h>

#include <string>

#include "program_scan.h"
#include "testhost.h"

namespace {

ProgramFacts Scan(const std::string& program, uint32_t chunk = 0) {
  ProgramScan scan;
  ProgramScanBegin(&scan);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(program.data());
  uint32_t size = uint32_t(program.size()), step = chunk == 0 ? size : chunk;
  for (uint32_t at = 0; at < size; at += step) ProgramScanFeed(&scan, bytes + at, size - at < step ? size - at : step);
  ProgramFacts facts;
  ProgramScanEnd(&scan, &facts);
  return facts;
}

TEST(Dsc, DocumentCommentsOfOtherTools) {
  const struct {
    const char* File;
    const char* Creator;
    const char* Title;
    const char* CreationDate;
    int32_t LanguageLevel, Pages, Data;
  } cases[] = {
      {"samples/im_eps_grey.eps", "ImageMagick", "samples/im_eps_grey.eps", "2026-12-22T17:47:59+00:00", 1, 1,
       DOCUMENT_DATA_CLEAN7BIT},
      {"samples/pil_rgb.eps", "PIL 0.1 EpsEncode", "", "", 0, 1, DOCUMENT_DATA_NONE},
      {"samples/pnmtops_rgb.eps", "pnmtops", "rgb64x48.ps", "", 2, 1, DOCUMENT_DATA_NONE},
      {"tools/e2w_g101.eps", "GPL Ghostscript 10000 (eps2write)", "", "D:20261224095014Z00'00'", 2, 1,
       DOCUMENT_DATA_NONE},
      {"tools/gp_small.eps", "gnuplot 5.4 patchlevel 4", "gp_small.eps", "Thu Dec 24 10:11:24 2026", 0, -1,
       DOCUMENT_DATA_NONE},
      // A font's own %%Creator after the header is not the document's.
      {"tools/mpl_small.eps", "Matplotlib v3.6.3, https://matplotlib.org/", "mpl_small.eps", "Thu Dec 24 10:11:24 2026",
       0, -1, DOCUMENT_DATA_NONE},
      {"tools/im3_c64.eps", "ImageMagick 6.9.11", "im3_c64.eps", "2026-12-24T09:50:20+00:00", 3, 1, DOCUMENT_DATA_NONE},
  };
  for (const auto& c : cases) {
    ProgramFacts facts = Scan(testhost::ReadFile(testhost::SourceDir() + "/tests/data/" + c.File));
    const DocumentComments& d = facts.Document;
    EXPECT_STREQ(c.Creator, d.Creator) << c.File;
    EXPECT_STREQ(c.Title, d.Title) << c.File;
    EXPECT_STREQ(c.CreationDate, d.CreationDate) << c.File;
    EXPECT_STREQ("", d.For) << c.File;
    EXPECT_EQ(c.LanguageLevel, d.LanguageLevel) << c.File;
    EXPECT_EQ(c.Pages, d.Pages) << c.File;
    EXPECT_EQ(c.Data, d.Data) << c.File;
    EXPECT_FALSE(facts.HasPreview) << c.File;
  }
}

TEST(Dsc, EpsiPreview) {
  ProgramFacts facts = Scan(testhost::ReadFile(testhost::SourceDir() + "/tests/data/tools/epsi_small.epsi"));
  ASSERT_TRUE(facts.HasPreview);
  EXPECT_EQ(72, facts.PreviewWidth);
  EXPECT_EQ(36, facts.PreviewHeight);
  EXPECT_EQ(8, facts.PreviewDepth);
  // A preview line without its numbers, or in the trailer, is none.
  EXPECT_FALSE(Scan("%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: 72 x 8 1\n").HasPreview);
  EXPECT_FALSE(Scan("%!PS-Adobe-3.0 EPSF-3.0\n%%Trailer\n%%BeginPreview: 8 8 1 8\n").HasPreview);
}

TEST(Dsc, HeaderRulesForDocumentComments) {
  const std::string header =
      "%!PS-Adobe-3.0 EPSF-3.0\r\n"
      "%%Creator:   ( spaced maker )  \r\n"
      "%%Creator: second maker\r\n"
      "%%For: (someone)\r\n"
      "%%Title: (atend)\r\n"
      "%%Pages: (atend)\r\n"
      "%%LanguageLevel: 2.5\r\n"
      "%%DocumentData: Binary\r\n"
      "%%EndComments\r\n"
      "%%CreationDate: after the header\r\n"
      "1 0 0 setrgbcolor\r\n"
      // An embedded document's trailer is not the document's own.
      "%%Trailer\r\n%%Pages: 9\r\n%%Title: embedded\r\n"
      "%%Trailer\r\n%%Pages: 3 1\r\n%%Title: (the title)\r\n%%Pages: 4\r\n%%EOF\r\n";
  for (uint32_t chunk : {0u, 1u, 7u}) {
    const DocumentComments d = Scan(header, chunk).Document;
    EXPECT_STREQ(" spaced maker ", d.Creator) << chunk;
    EXPECT_STREQ("someone", d.For) << chunk;
    EXPECT_STREQ("the title", d.Title) << chunk;
    EXPECT_EQ(3, d.Pages) << chunk;
    EXPECT_EQ(0, d.LanguageLevel) << "not a whole number; chunk " << chunk;
    EXPECT_EQ(DOCUMENT_DATA_BINARY, d.Data) << chunk;
    EXPECT_STREQ("", d.CreationDate) << chunk;
  }
  // "(atend)" with no trailer leaves the field unknown.
  EXPECT_EQ(-1, Scan("%!PS-Adobe-3.0\n%%Pages: (atend)\n").Document.Pages);
}

// Process colours name the inks a document is drawn in: a colour ink as a
// word of its own, in the header or, deferred, the trailer.
TEST(Dsc, ProcessColoursSayWhetherTheDocumentIsInInks) {
  const struct {
    const char* Program;
    int32_t Inks;
  } cases[] = {
      {"%!PS-Adobe-3.0\n%%DocumentProcessColors: Cyan Magenta Yellow Black\n", 1},
      {"%!PS-Adobe-3.0\n%%DocumentProcessColors:  Yellow\n", 1},
      {"%!PS-Adobe-3.0\n%%DocumentProcessColors: Black\n", 0},
      {"%!PS-Adobe-3.0\n%%DocumentProcessColors: CyanBlue\n", 0},
      {"%!PS-Adobe-3.0\n%%DocumentProcessColors: (atend)\n%%Trailer\n%%DocumentProcessColors: Magenta\n%%EOF\n", 1},
      {"%!PS-Adobe-3.0\n%%EndComments\n%%DocumentProcessColors: Cyan\n", 0},
  };
  for (const auto& c : cases)
    for (uint32_t chunk : {0u, 3u}) EXPECT_EQ(c.Inks, Scan(c.Program, chunk).Document.ProcessInks) << c.Program;
}

// The kind of data is read in the case its writer chose.
TEST(Dsc, DocumentDataInAnyCase) {
  const struct {
    const char* Value;
    int32_t Data;
  } cases[] = {
      {"Clean7Bit", DOCUMENT_DATA_CLEAN7BIT}, {"Clean7bit", DOCUMENT_DATA_CLEAN7BIT},
      {"CLEAN8BIT", DOCUMENT_DATA_CLEAN8BIT}, {"binary", DOCUMENT_DATA_BINARY},
      {"Clean", DOCUMENT_DATA_NONE},          {"Cleanly", DOCUMENT_DATA_NONE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Data, Scan(std::string("%!PS-Adobe-3.0\n%%DocumentData: ") + c.Value + "\n").Document.Data) << c.Value;
}

TEST(Dsc, TextsAreBoundedAndHaveNoZeroBytes) {
  std::string program = "%!PS-Adobe-3.0\n%%Title: " + std::string(300, 'x') + "\n%%Creator: a";
  program += '\0';
  program += "b\n";
  const DocumentComments d = Scan(program).Document;
  EXPECT_EQ(std::string(PROGRAM_TEXT_CHARS - 1, 'x'), d.Title);
  EXPECT_STREQ("a?b", d.Creator);
}

}  // namespace

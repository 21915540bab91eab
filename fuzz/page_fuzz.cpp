// qvpdf's reading of a program and of a describing run, with no interpreter:
// the input is both the program and the run's printed answer. The facts of
// a program and the image its text places must not depend on how it is cut
// into chunks, and a page chosen from any facts and answer (or from the
// text's image alone) must lie within the renderer's bounds.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "page.h"
#include "program_grid.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "qvpdf page fuzz: %s\n", what);
  std::abort();
}

bool SameFacts(const ProgramFacts& a, const ProgramFacts& b) {
  // Bit for bit: the same bytes must give the same numbers, whatever they are.
  bool boxes = !a.HasBox || (std::memcmp(&a.BoundingBox, &b.BoundingBox, sizeof a.BoundingBox) == 0 &&
                             std::memcmp(&a.BoxWidth, &b.BoxWidth, sizeof a.BoxWidth) == 0 &&
                             std::memcmp(&a.BoxHeight, &b.BoxHeight, sizeof a.BoxHeight) == 0);
  bool data = !a.HasImageData || (a.ImageColumns == b.ImageColumns && a.ImageRows == b.ImageRows &&
                                  a.ImageComponents == b.ImageComponents);
  bool preview = !a.HasPreview || (a.PreviewWidth == b.PreviewWidth && a.PreviewHeight == b.PreviewHeight &&
                                   a.PreviewDepth == b.PreviewDepth);
  return a.StartsWithPostScript == b.StartsWithPostScript && a.HasBox == b.HasBox && boxes &&
         a.HasImageData == b.HasImageData && data && a.NamesImageOperator == b.NamesImageOperator &&
         a.Digest == b.Digest && a.Size == b.Size && a.HasPreview == b.HasPreview && preview &&
         std::memcmp(&a.Document, &b.Document, sizeof a.Document) == 0;
}

bool SameImage(const TextImage& a, const TextImage& b) {
  return a.Mask == b.Mask && a.Components == b.Components && a.Columns == b.Columns && a.Rows == b.Rows &&
         a.X0 == b.X0 && a.Y0 == b.Y0 && a.X1 == b.X1 && a.Y1 == b.Y1 && a.X2 == b.X2 && a.Y2 == b.Y2;
}

void CheckPage(const PageGeometry& page) {
  if (page.Width < 1 || page.Height < 1 || page.Width > PAGE_MAX_SIDE || page.Height > PAGE_MAX_SIDE ||
      uint64_t(page.Width) * uint64_t(page.Height) > PageMaxPixels())
    Fail("a page outside the bounds");
  if (!(page.XResolution > 0) || !(page.YResolution > 0) || !std::isfinite(page.XResolution) ||
      !std::isfinite(page.YResolution) || !std::isfinite(page.Left) || !std::isfinite(page.Bottom) ||
      !(page.WidthPoints > 0) || !(page.HeightPoints > 0))
    Fail("a page of no usable geometry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  uint8_t choice = size > 0 ? data[0] : 0;

  ProgramScan whole, cut;
  ProgramFacts wholeFacts, cutFacts;
  ProgramScanBegin(&whole);
  ProgramScanFeed(&whole, data, uint32_t(size));
  ProgramScanEnd(&whole, &wholeFacts);
  // The same bytes in chunks of lengths the input chooses.
  ProgramScanBegin(&cut);
  for (size_t at = 0, step = 0; at < size; ++step) {
    size_t length = 1 + (data[step % size] % 37);
    if (length > size - at) length = size - at;
    ProgramScanFeed(&cut, data + at, uint32_t(length));
    at += length;
  }
  ProgramScanEnd(&cut, &cutFacts);
  if (!SameFacts(wholeFacts, cutFacts)) Fail("the facts depend on how the program is cut");

  // The image the text places, read whole and a byte at a time.
  static GridScan wholeGrid, cutGrid;
  GridScanBegin(&wholeGrid);
  GridScanFeed(&wholeGrid, data, uint32_t(size));
  wholeFacts.HasTextImage = GridScanEnd(&wholeGrid, &wholeFacts.Image);
  GridScanBegin(&cutGrid);
  for (size_t at = 0; at < size; ++at) GridScanFeed(&cutGrid, data + at, 1);
  TextImage cutImage;
  bool cutKnown = GridScanEnd(&cutGrid, &cutImage);
  if (cutKnown != wholeFacts.HasTextImage || (cutKnown && !SameImage(cutImage, wholeFacts.Image)))
    Fail("the text's image depends on how the program is cut");
  if (cutKnown && (!(cutImage.Columns >= 1) || !(cutImage.Rows >= 1) || !std::isfinite(cutImage.X0) ||
                   !std::isfinite(cutImage.Y1) || !std::isfinite(cutImage.X2)))
    Fail("a text image of no usable grid");

  // The host's request, from the first bytes: resolutions per axis, a size
  // of one side or both (fitted or not), a page.
  uint8_t sizing = size > 1 ? data[1] : 0;
  const double resolutions[4] = {0, 96, 300, 1.5};
  PageRequest request = PageRequestDefaults();
  request.XResolution = resolutions[choice & 3];
  request.YResolution = resolutions[(choice >> 6) & 3];
  if (sizing & 1) request.Width = 1 + (sizing >> 2) * 997;
  if (sizing & 2) request.Height = 1 + (sizing >> 4) * 3;
  request.Fit = (sizing & 0x80) != 0;
  request.Page = 1 + ((choice >> 4) & 3);
  RunAnswer answer;
  ParseRunAnswer(reinterpret_cast<const char*>(data), uint32_t(size), request.Page, &answer);
  PageGeometry page;
  const char* reason = nullptr;
  if (ChoosePage(wholeFacts, (choice & 4) ? nullptr : &answer, request, &page, &reason) == STATUS_SUCCESS) {
    CheckPage(page);
    if (request.Fit && request.Width > 0 && request.Height > 0 &&
        (page.Width > request.Width || page.Height > request.Height))
      Fail("a fitted page outside its box");
    FitPage(&page, 1 + (choice >> 3), 1 + (choice & 7));
    if (!(page.XResolution > 0) || !std::isfinite(page.XResolution)) Fail("a fitted page of no resolution");
  } else if (reason == nullptr || reason[0] == 0) {
    Fail("a refusal without a reason");
  }
  return 0;
}

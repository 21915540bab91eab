// The PostScript section: the DSC header, an interchange preview if any,
// one page that scales the unit square to the box and draws the picture
// into it, and the trailer.
//
// Level 1 writes the image call on one line with its operands as numbers,
// "W H B [W 0 0 -H 0 H] {currentfile picstr readhexstring pop} image" (or
// "false N colorimage"), the hex samples on the lines after it: the layout
// the filter's prolog scan follows, so the filter decodes such a file itself.
// (Not with an EPSI preview of a blank picture: the scan joins comment
// lines without a letter, and many lines of "00" pass its line's length;
// such a file is read through the PostScript sibling.)
#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

const char* ColourSpace(uint32_t components) {
  return components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
}

// The %ImageData mode: 1 grey (and bilevel), 3 RGB, 4 CMYK.
uint32_t ImageDataMode(uint32_t components) { return components; }

std::string Matrix(const Raster& r) {
  return "[" + std::to_string(r.Width) + " 0 0 -" + std::to_string(r.Height) + " 0 " + std::to_string(r.Height) + "]";
}

// Where a Level 1 printer has no colorimage, one that draws the colours as
// their grey (the luma of light, the light left by inks), so that the
// image's own line stays as it is, for the filter's scan and the text
// reader to follow. No line of it names an image operator (the scan would
// take it for the picture's): their names are made of strings; no line
// begins with a name to define, nor is one longer than DSC's 255.
const char kGreyColorImage[] =
    "systemdict (colorimage) cvn known {} { userdict (colorimage) cvn { 8 dict begin /n exch def\n"
    "pop /p exch def { /in p def /out in length n idiv string def 0 1 out length 1 sub {\n"
    "dup /i exch def n mul /j exch def in j get 0.299 mul in j 1 add get 0.587 mul add\n"
    "in j 2 add get 0.114 mul add n 4 eq { in j 3 add get add 255 exch sub dup 0 lt { pop 0 } if } if\n"
    "cvi out exch i exch put } for out } (image) cvn load exec end } bind put } ifelse\n";

// An embedded JPEG needs the level its coding needs (2, or 3 for a
// progressive one), whatever was asked.
int NeededLevel(const Plan& plan) { return plan.Jpeg != nullptr ? plan.JpegFrame.DctLevel : plan.Level; }

// "%%Pages: 1" with its "%%Page: 1 1": the program ends in showpage (a
// renderer needs it to put the picture out; importing programs redefine
// it), so it is one page, and spoolers and page counters that read the
// comments count it as the one page it draws.
void PutHeader(const Plan& plan, Sink* sink) {
  const PointBox& box = plan.Box;
  std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: " + plan.Creator + "\n%%Title: (" + plan.Title +
                     ")\n%%CreationDate: " + plan.Date + "\n%%DocumentData: Clean7Bit\n";
  // Said at level 1 too, though readers assume it where nothing is said.
  text += "%%LanguageLevel: " + std::to_string(NeededLevel(plan)) + "\n";
  text += "%%BoundingBox: 0 0 " + std::to_string(box.Right) + " " + std::to_string(box.Top) + "\n";
  text += "%%HiResBoundingBox: 0 0 " + box.Width + " " + box.Height + "\n";
  // Level 1's CMYK is an extension of Level 1 printers'.
  if (NeededLevel(plan) == 1 && plan.Samples.Components == 4) text += "%%Extensions: CMYK\n";
  text += "%%Pages: 1\n%%EndComments\n";
  sink->Put(text);
  if (plan.Epsi != nullptr) PutEpsi(*plan.Epsi, sink);
  sink->Put("%%BeginProlog\n");
  if (NeededLevel(plan) == 1 && plan.Samples.Components > 1) sink->Put(kGreyColorImage);
  sink->Put("%%EndProlog\n%%Page: 1 1\n");
}

// %ImageData: the grid, the bits, the mode, no pad channels, the bytes of a
// row, the data's form (2 hex; 3 neither hex nor binary: the image's own
// filters decode it) and the word after which the data starts.
void PutImageData(const Plan& plan, Sink* sink) {
  const Raster& r = plan.Samples;
  bool hex = plan.Level == 1;
  const char* keyword = hex && r.Components > 1 ? "colorimage" : "image";
  sink->Put("%ImageData: " + std::to_string(r.Width) + " " + std::to_string(r.Height) + " " + std::to_string(r.Bits) +
            " " + std::to_string(ImageDataMode(r.Components)) + " 0 " + std::to_string(r.RowBytes) + " " +
            (hex ? "2" : "3") + " \"" + keyword + "\"\n");
}

void PutHexSamples(const Plan& plan, Sink* sink) {
  const Raster& r = plan.Samples;
  size_t stringBytes = r.RowBytes <= kMostString ? r.RowBytes : kMostString;
  std::string call = "gsave\n1 dict begin\n/picstr " + std::to_string(stringBytes) + " string def\n" + plan.Box.Width +
                     " " + plan.Box.Height + " scale\n" + std::to_string(r.Width) + " " + std::to_string(r.Height) +
                     " " + std::to_string(r.Bits) + " " + Matrix(r) + " {currentfile picstr readhexstring pop} ";
  call += r.Components == 1 ? "image\n" : "false " + std::to_string(r.Components) + " colorimage\n";
  sink->Put(call);
  HexLines hex(sink);
  std::vector<uint8_t> scratch(r.RowBytes);
  for (uint32_t y = 0; y < r.Height; ++y) hex.Put(r.Row(y, scratch.data()), r.RowBytes);
  // The last string read must be filled from the samples, not from the
  // text after them: rows wider than a string are padded to a whole string.
  uint64_t total = uint64_t(r.RowBytes) * r.Height;
  size_t padding = size_t((stringBytes - total % stringBytes) % stringBytes);
  std::vector<uint8_t> zeros(padding < 4096 ? padding : 4096, 0);
  for (size_t left = padding; left > 0;) {
    size_t piece = left < zeros.size() ? left : zeros.size();
    hex.Put(zeros.data(), piece);
    left -= piece;
  }
  hex.Finish();
  sink->Put("end\ngrestore\n");
}

// The samples as written: the picture's own, or its indexes.
const Raster& WrittenSamples(const Plan& plan) {
  return plan.Palette != nullptr ? plan.Palette->Samples : plan.Samples;
}

std::string Decode(const Plan& plan) {
  if (plan.Palette != nullptr) return "[0 " + std::to_string((1u << plan.Palette->Samples.Bits) - 1) + "]";
  bool inverted = plan.Jpeg != nullptr && plan.JpegFrame.Adobe && plan.Samples.Components == 4;
  std::string decode = "[";
  for (uint32_t i = 0; i < plan.Samples.Components; ++i)
    decode += i == 0 ? (inverted ? "1 0" : "0 1") : (inverted ? " 1 0" : " 0 1");
  return decode + "]";
}

// The image dictionary with the data source given, scaled to the box.
void PutImageDictionary(const Plan& plan, const std::string& source, Sink* sink) {
  const Raster& r = WrittenSamples(plan);
  sink->Put(std::string("<< /ImageType 1 /Width ") + std::to_string(r.Width) + " /Height " + std::to_string(r.Height) +
            " /BitsPerComponent " + std::to_string(r.Bits) + "\n/Decode " + Decode(plan) + " /ImageMatrix " +
            Matrix(r) + "\n" + source + "\n>> image\n");
}

// The colour space; a palette as hex lines inside it.
void PutColourSpace(const Plan& plan, Sink* sink) {
  if (plan.Palette == nullptr) {
    sink->Put(std::string(ColourSpace(plan.Samples.Components)) + " setcolorspace\n");
    return;
  }
  const Indexed& indexed = *plan.Palette;
  sink->Put(std::string("[/Indexed ") + ColourSpace(indexed.Components) + " " + std::to_string(indexed.Entries - 1) +
            " <\n");
  HexLines hex(sink);
  hex.Put(indexed.Palette.data(), indexed.Palette.size());
  hex.Finish();
  sink->Put(">] setcolorspace\n");
}

void PutPlacement(const Plan& plan, Sink* sink) {
  sink->Put("gsave\n" + plan.Box.Width + " " + plan.Box.Height + " scale\n");
  PutColourSpace(plan, sink);
}

// The data read through ASCII85 and the filters named, pixels interleaved.
void PutFilteredImage(const Plan& plan, const std::string& filters, Sink* sink) {
  PutPlacement(plan, sink);
  PutImageDictionary(plan, "/DataSource currentfile /ASCII85Decode filter " + filters, sink);
}

void EndRunLength(Ascii85* text) {
  static const uint8_t kEndOfData = 128;
  text->Put(&kEndOfData, 1);
}

void PutRunLengthSamples(const Raster& r, Ascii85* text) {
  std::vector<uint8_t> scratch(r.RowBytes), encoded(RunLengthBound(r.RowBytes));
  for (uint32_t y = 0; y < r.Height; ++y) {
    size_t count = RunLengthEncode(r.Row(y, scratch.data()), r.RowBytes, encoded.data());
    text->Put(encoded.data(), count);
  }
  EndRunLength(text);
}

// Colour at level 2 may go a component at a time, each row's planes one
// after the other: a flat colour is a run in every plane, where its
// interleaved bytes make none. One RunLength stream feeds a procedure per
// component; rows fit a string.
void PutPlanarImage(const Plan& plan, Sink* sink) {
  const Raster& r = plan.Samples;
  std::string definitions = std::to_string(r.Components + 2) +
                            " dict begin\n/source currentfile /ASCII85Decode filter def\n"
                            "/samples source /RunLengthDecode filter def\n";
  std::string procedures;
  for (uint32_t c = 0; c < r.Components; ++c) {
    definitions += "/plane" + std::to_string(c) + " " + std::to_string(r.Width) + " string def\n";
    procedures += "{samples plane" + std::to_string(c) + " readstring pop} ";
  }
  PutPlacement(plan, sink);
  sink->Put(definitions);
  PutImageDictionary(plan, "/MultipleDataSources true /DataSource [" + procedures + "]", sink);
}

void PutPlanarSamples(const Raster& r, Ascii85* text) {
  std::vector<uint8_t> scratch(r.RowBytes), plane(r.Width), encoded(RunLengthBound(r.Width));
  for (uint32_t y = 0; y < r.Height; ++y) {
    const uint8_t* row = r.Row(y, scratch.data());
    for (uint32_t c = 0; c < r.Components; ++c) {
      for (uint32_t x = 0; x < r.Width; ++x) plane[x] = row[size_t(x) * r.Components + c];
      text->Put(encoded.data(), RunLengthEncode(plane.data(), r.Width, encoded.data()));
    }
  }
  EndRunLength(text);
}

void PutLzwSamples(const Raster& r, Ascii85* text) {
  Ascii85Sink sink(text);
  LzwEncoder lzw(&sink);
  std::vector<uint8_t> scratch(r.RowBytes);
  for (uint32_t y = 0; y < r.Height; ++y) lzw.Put(r.Row(y, scratch.data()), r.RowBytes);
  lzw.Finish();
}

bool PutFlateSamples(const Plan& plan, Ascii85* text, Sink* sink, std::string* error) {
  const Raster& r = WrittenSamples(plan);
  FlateChoice choice = ChooseFlate(r);
  std::string parameters;
  if (choice.Filter != RowFilter::None)
    parameters = "<< /Predictor 15 /Colors " + std::to_string(r.Components) + " /BitsPerComponent " +
                 std::to_string(r.Bits) + " /Columns " + std::to_string(r.Width) + " >> ";
  PutFilteredImage(plan, parameters + "/FlateDecode filter", sink);
  return WriteFlate(r, choice, text, error);
}

bool PutSamples(const Plan& plan, Sink* sink, std::string* error) {
  if (plan.Jpeg == nullptr && plan.Written == Coding::Hex) {
    PutHexSamples(plan, sink);
    return true;
  }
  const Raster& r = WrittenSamples(plan);
  Ascii85 text(sink);
  bool planar = false;
  if (plan.Jpeg != nullptr) {
    PutFilteredImage(plan, "/DCTDecode filter", sink);
    text.Put(plan.Jpeg, plan.JpegSize);
  } else if (plan.Written == Coding::PlanarRunLength) {
    planar = true;
    PutPlanarImage(plan, sink);
    PutPlanarSamples(r, &text);
  } else if (plan.Written == Coding::RunLength) {
    PutFilteredImage(plan, "/RunLengthDecode filter", sink);
    PutRunLengthSamples(r, &text);
  } else if (plan.Written == Coding::Lzw) {
    PutFilteredImage(plan, "/LZWDecode filter", sink);
    PutLzwSamples(r, &text);
  } else if (!PutFlateSamples(plan, &text, sink, error)) {
    return false;
  }
  text.Finish();
  // The procedures read exactly the planes, so the text may still hold the
  // stream's end: it is read up to "~>" before the program goes on.
  sink->Put(planar ? "source flushfile\nend\ngrestore\n" : "grestore\n");
  return true;
}

}  // namespace

bool WriteProgram(const Plan& plan, Sink* sink, std::string* error) {
  PutHeader(plan, sink);
  PutImageData(plan, sink);
  if (!PutSamples(plan, sink, error)) return false;
  sink->Put("showpage\n%%Trailer\n%%EOF\n");
  if (!sink->Flush()) {
    *error = "the EPS file could not be written";
    return false;
  }
  return true;
}

}  // namespace eps
}  // namespace qveps

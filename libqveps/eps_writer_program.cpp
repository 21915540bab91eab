// The PostScript section: the DSC header, an interchange preview if any,
// one page that scales the unit square to the box and draws the picture
// into it, and the trailer.
//
// Level 1 writes the image call on one line with its operands as numbers,
// "W H B [W 0 0 -H 0 H] {currentfile picstr readhexstring pop} image" (or
// "false N colorimage"), the hex samples on the lines after it: the layout
// the filter's prolog scan follows, so the filter decodes such a file itself.
#include "eps_writer_parts.h"

namespace qveps {
namespace eps {

namespace {

// Level 1 reads the samples into a string; PostScript's strings hold at
// most this many bytes.
const size_t kMostString = 65535;

const char* ColourSpace(uint32_t components) {
  return components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
}

// The %ImageData mode: 1 grey (and bilevel), 3 RGB, 4 CMYK.
uint32_t ImageDataMode(uint32_t components) { return components; }

std::string Matrix(const Raster& r) {
  return "[" + std::to_string(r.Width) + " 0 0 -" + std::to_string(r.Height) + " 0 " + std::to_string(r.Height) + "]";
}

// A JPEG needs level 2 whatever was asked.
int NeededLevel(const Plan& plan) { return plan.Jpeg != nullptr ? 2 : plan.Level; }

void PutHeader(const Plan& plan, Sink* sink) {
  const PointBox& box = plan.Box;
  std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: " + plan.Creator + "\n%%Title: (" + plan.Title +
                     ")\n%%CreationDate: " + plan.Date + "\n%%DocumentData: Clean7Bit\n";
  if (plan.Level > 1) text += "%%LanguageLevel: " + std::to_string(NeededLevel(plan)) + "\n";
  text += "%%BoundingBox: 0 0 " + std::to_string(box.Right) + " " + std::to_string(box.Top) + "\n";
  text += "%%HiResBoundingBox: 0 0 " + box.Width + " " + box.Height + "\n";
  text += "%%Pages: 1\n%%EndComments\n";
  sink->Put(text);
  if (plan.Epsi != nullptr) PutEpsi(*plan.Epsi, sink);
  sink->Put("%%BeginProlog\n%%EndProlog\n%%Page: 1 1\n");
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
  std::string call = "gsave\n1 dict begin\n/picstr " + std::to_string(stringBytes) + " string def\n" +
                     plan.Box.Width + " " + plan.Box.Height + " scale\n" + std::to_string(r.Width) + " " +
                     std::to_string(r.Height) + " " + std::to_string(r.Bits) + " " + Matrix(r) +
                     " {currentfile picstr readhexstring pop} ";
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

std::string Decode(const Plan& plan) {
  bool inverted = plan.Jpeg != nullptr && plan.JpegFrame.Adobe && plan.Samples.Components == 4;
  std::string decode = "[";
  for (uint32_t i = 0; i < plan.Samples.Components; ++i) decode += i == 0 ? (inverted ? "1 0" : "0 1") : (inverted ? " 1 0" : " 0 1");
  return decode + "]";
}

// The image dictionary, reading its data through the filters named.
void PutImageDictionary(const Plan& plan, const std::string& filters, Sink* sink) {
  const Raster& r = plan.Samples;
  sink->Put("gsave\n" + plan.Box.Width + " " + plan.Box.Height + " scale\n" + ColourSpace(r.Components) +
            " setcolorspace\n<< /ImageType 1 /Width " + std::to_string(r.Width) + " /Height " +
            std::to_string(r.Height) + " /BitsPerComponent " + std::to_string(r.Bits) + "\n/Decode " + Decode(plan) +
            " /ImageMatrix " + Matrix(r) + "\n/DataSource currentfile /ASCII85Decode filter " + filters +
            "\n>> image\n");
}

void PutRunLengthSamples(const Plan& plan, Ascii85* text) {
  const Raster& r = plan.Samples;
  std::vector<uint8_t> scratch(r.RowBytes), encoded(RunLengthBound(r.RowBytes));
  for (uint32_t y = 0; y < r.Height; ++y) {
    size_t count = RunLengthEncode(r.Row(y, scratch.data()), r.RowBytes, encoded.data());
    text->Put(encoded.data(), count);
  }
  static const uint8_t kEndOfData = 128;
  text->Put(&kEndOfData, 1);
}

bool PutSamples(const Plan& plan, Sink* sink, std::string* error) {
  const Raster& r = plan.Samples;
  if (plan.Level == 1) {
    PutHexSamples(plan, sink);
    return true;
  }
  Ascii85 text(sink);
  if (plan.Jpeg != nullptr) {
    PutImageDictionary(plan, "/DCTDecode filter", sink);
    text.Put(plan.Jpeg, plan.JpegSize);
  } else if (plan.Level == 2) {
    PutImageDictionary(plan, "/RunLengthDecode filter", sink);
    PutRunLengthSamples(plan, &text);
  } else {
    RowFilter filter = ChooseRowFilter(r);
    std::string parameters;
    if (filter != RowFilter::None)
      parameters = "<< /Predictor 15 /Colors " + std::to_string(r.Components) + " /BitsPerComponent " +
                   std::to_string(r.Bits) + " /Columns " + std::to_string(r.Width) + " >> ";
    PutImageDictionary(plan, parameters + "/FlateDecode filter", sink);
    if (!WriteFlate(r, filter, &text, error)) return false;
  }
  text.Finish();
  sink->Put("grestore\n");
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

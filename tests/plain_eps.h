// Plain raster EPS text for the scan and loader suites: the writer's exact
// layout built here, so the readers are tested against the format itself,
// and small prologs around a chosen image line.
#ifndef PLAIN_EPS_H
#define PLAIN_EPS_H

#include <cstdio>
#include <string>

namespace plain {

inline std::string WriterProlog(unsigned width, unsigned height) {
  unsigned pointWidth = unsigned(width * 72.0 / 96.0), pointHeight = unsigned(height * 72.0 / 96.0);
  char head[400];
  std::snprintf(head, sizeof head,
                "%%!PS-Adobe-3.0 EPSF-3.0\r\n%%%%TemplateBox:0 0 %u %u\r\n%%%%BoundingBox: 0 0 %u %u\r\n"
                "%%%%PageOrigin:0 0\r\n/width %u def\r\n/height %u def\r\n/pixwidth %u def\r\n"
                "/pixheight %u def\r\n/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
                "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\nimage\r\n"
                "grestore\r\n} def\r\npixwidth pixheight scale\r\ndopic\r\n",
                width, height, pointWidth, pointHeight, width, height, pointWidth, pointHeight);
  return head;
}

// Every nibble value turns up in the first rows.
inline std::string Pixels(unsigned rowBytes, unsigned height) {
  std::string pixels;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < rowBytes; ++x) pixels.push_back(char((x * 7 + y * 13 + x * y) & 0xFF));
  return pixels;
}

// Upper-case hex, 120 digits to a line, every row ended by a line break.
inline std::string HexRows(const std::string& pixels, unsigned rowBytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t row = 0; rowBytes > 0 && row < pixels.size() / rowBytes; ++row) {
    for (unsigned x = 0; x < rowBytes; ++x) {
      unsigned char c = static_cast<unsigned char>(pixels[row * rowBytes + x]);
      text += digits[c >> 4];
      text += digits[c & 15];
      if ((x + 1) % 60 == 0) text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

inline std::string WriterFile(unsigned width, unsigned height, const std::string& pixels) {
  return WriterProlog(width, height) + HexRows(pixels, width) + "%%Trailer\r\nshowpage\r\n";
}

}  // namespace plain

#endif

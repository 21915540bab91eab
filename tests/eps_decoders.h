// Decoders of what the EPS writer writes, for the suites and the fuzz
// target to read its output back without Ghostscript: hex and ASCII85 text,
// RunLength, LZW, Flate with PNG predictors, and indexes into a palette. Written from the PostScript and
// PNG definitions, not from the writer, so that a fault in one is not
// repeated in the other. Each returns false on malformed input.
#ifndef QVEPS_TESTS_EPS_DECODERS_H
#define QVEPS_TESTS_EPS_DECODERS_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace epsdecode {

inline bool IsWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

// Hex digits up to '>' or the end; blanks skipped.
inline bool Hex(const std::string& text, std::vector<uint8_t>* out) {
  int high = -1;
  for (char c : text) {
    if (IsWhite(c)) continue;
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) return false;
    if (high < 0)
      high = v;
    else
      out->push_back(uint8_t(high << 4 | v)), high = -1;
  }
  return high < 0;
}

// ASCII85 text up to and including "~>"; *used is where it ended.
inline bool Ascii85(const std::string& text, std::vector<uint8_t>* out, size_t* used) {
  uint32_t digits[5];
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsWhite(c)) continue;
    if (c == '~') {
      if (i + 1 >= text.size() || text[i + 1] != '>' || count == 1) return false;
      if (count > 0) {
        for (int k = count; k < 5; ++k) digits[k] = 84;
        uint64_t word = 0;
        for (uint32_t d : digits) word = word * 85 + d;
        for (int k = 0; k < count - 1; ++k) out->push_back(uint8_t(word >> (24 - 8 * k)));
      }
      *used = i + 2;
      return true;
    }
    if (c == 'z' && count == 0) {
      out->insert(out->end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') return false;
    digits[count++] = uint32_t(c - '!');
    if (count == 5) {
      uint64_t word = 0;
      for (uint32_t d : digits) word = word * 85 + d;
      if (word > UINT32_MAX) return false;
      for (int k = 0; k < 4; ++k) out->push_back(uint8_t(word >> (24 - 8 * k)));
      count = 0;
    }
  }
  return false;  // no "~>"
}

// RunLengthDecode up to its end-of-data byte, which must come.
inline bool RunLength(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  size_t i = 0;
  while (i < in.size()) {
    uint8_t n = in[i++];
    if (n == 128) return i == in.size();
    if (n < 128) {
      if (in.size() - i < size_t(n) + 1) return false;
      out->insert(out->end(), in.begin() + long(i), in.begin() + long(i + n + 1));
      i += n + 1;
    } else {
      if (i >= in.size()) return false;
      out->insert(out->end(), 257 - n, in[i++]);
    }
  }
  return false;
}

// LZWDecode with its default early change, up to its end-of-data code,
// which must come.
inline bool Lzw(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  // Code c above 257 is code prefix[c]'s string and the byte last[c].
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> last(4096), first(4096);
  for (uint32_t c = 0; c < 256; ++c) first[c] = uint8_t(c);
  uint32_t width = 9, next = 258, bits = 0, held = 0;
  int previous = -1;
  std::vector<uint8_t> string;
  for (size_t i = 0;;) {
    while (held < width) {
      if (i == in.size()) return false;
      bits = bits << 8 | in[i++];
      held += 8;
    }
    uint32_t code = (bits >> (held - width)) & ((1u << width) - 1);
    held -= width;
    if (code == 257) return true;
    if (code == 256) {
      width = 9, next = 258, previous = -1;
      continue;
    }
    if (code > next || (code == next && (previous < 0 || next == 4096))) return false;
    if (previous >= 0 && next < 4096) {
      // The previous string and the first byte of this one (of the previous
      // again where this is the entry being made).
      prefix[next] = uint16_t(previous);
      first[next] = first[previous];
      last[next] = code < next ? first[code] : first[previous];
      ++next;
    }
    string.clear();
    uint32_t c = code;
    for (; c >= 258; c = prefix[c]) string.push_back(last[c]);
    string.push_back(uint8_t(c));
    out->insert(out->end(), string.rbegin(), string.rend());
    previous = int(code);
    if (next + 1 >= (1u << width) && width < 12) ++width;
  }
}

inline int Paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// PNG-predicted rows (a tag byte before each) back to rowBytes-byte rows.
inline bool Unpredict(const std::vector<uint8_t>& in, size_t rowBytes, size_t bpp, std::vector<uint8_t>* out) {
  if (in.size() % (rowBytes + 1) != 0) return false;
  size_t rows = in.size() / (rowBytes + 1);
  out->assign(rows * rowBytes, 0);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* f = in.data() + y * (rowBytes + 1) + 1;
    uint8_t* r = out->data() + y * rowBytes;
    const uint8_t* p = y > 0 ? r - rowBytes : nullptr;
    uint8_t tag = f[-1];
    for (size_t i = 0; i < rowBytes; ++i) {
      int a = i >= bpp ? r[i - bpp] : 0, b = p ? p[i] : 0, c = p && i >= bpp ? p[i - bpp] : 0;
      int predicted = tag == 0   ? 0
                      : tag == 1 ? a
                      : tag == 2 ? b
                      : tag == 3 ? (a + b) / 2
                      : tag == 4 ? Paeth(a, b, c)
                                 : -1;
      if (predicted < 0) return false;
      r[i] = uint8_t(f[i] + predicted);
    }
  }
  return true;
}

#ifdef QV_HAVE_ZLIB
// One whole zlib stream, its checksum checked, nothing after it.
inline bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  uint8_t buffer[1 << 15];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}
#endif

// The whole number after key in text, or -1.
inline long NumberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// An /Indexed colour space: its base's components and its palette; false
// where there is none.
inline bool Palette(const std::string& postscript, size_t* components, std::vector<uint8_t>* palette) {
  size_t at = postscript.find("[/Indexed /Device");
  if (at == std::string::npos) return false;
  std::string base = postscript.substr(at + 17, 4);
  *components = base == "RGB " ? 3 : base == "CMYK" ? 4 : base == "Gray" ? 1 : 0;
  size_t open = postscript.find('<', at), close = postscript.find('>', open);
  long entries = NumberAfter(postscript, base == "CMYK"   ? "/DeviceCMYK "
                                         : base == "Gray" ? "/DeviceGray "
                                                          : "/DeviceRGB ");
  return *components != 0 && close != std::string::npos &&
         Hex(postscript.substr(open + 1, close - open - 1), palette) &&
         palette->size() == size_t(entries + 1) * *components;
}

// Rows of bits-wide indexes, width of them, as their palette's colours.
inline bool Unindex(const std::vector<uint8_t>& indexes, size_t width, uint32_t bits, size_t components,
                    const std::vector<uint8_t>& palette, std::vector<uint8_t>* rows) {
  size_t rowBytes = (width * bits + 7) / 8;
  if (rowBytes == 0 || indexes.size() % rowBytes != 0) return false;
  rows->clear();
  for (size_t at = 0; at < indexes.size(); at += rowBytes)
    for (size_t x = 0; x < width; ++x) {
      size_t bit = x * bits;
      size_t index = (indexes[at + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      if ((index + 1) * components > palette.size()) return false;
      rows->insert(rows->end(), palette.begin() + long(index * components),
                   palette.begin() + long((index + 1) * components));
    }
  return true;
}

// The samples of a file the writer wrote at this level, decoded from the
// text after its image call: rowBytes and bpp (bytes a pixel, as PNG
// counts them) undo a predictor; indexes come back as their colours.
// Only the body is searched: the header's title may hold any words.
inline bool Samples(const std::string& file, int level, size_t rowBytes, size_t bpp, std::vector<uint8_t>* rows) {
  size_t body = file.find("\n%%EndComments\n");
  if (body == std::string::npos) return false;
  std::string postscript = file.substr(body);
  if (level == 1) {
    size_t call = postscript.find("readhexstring pop} ");
    if (call == std::string::npos) return false;
    size_t start = postscript.find('\n', call) + 1, end = postscript.find("\nend\n", start);
    return end != std::string::npos && Hex(postscript.substr(start, end - start), rows);
  }
  size_t start = postscript.find(">> image\n"), used = 0;
  std::vector<uint8_t> bytes;
  if (start == std::string::npos || !Ascii85(postscript.substr(start + 9), &bytes, &used)) return false;
  if (postscript.find("/DCTDecode") != std::string::npos) {
    rows->swap(bytes);
    return true;
  }
  size_t components = 0;
  std::vector<uint8_t> palette;
  bool indexed = Palette(postscript, &components, &palette);
  long width = NumberAfter(postscript, "/Width "), bits = NumberAfter(postscript, "/BitsPerComponent ");
  if (indexed) {
    if (width < 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return false;
    rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    bpp = 1;
  }
  std::vector<uint8_t> decoded;
  if (postscript.find("/MultipleDataSources true") != std::string::npos) {
    // Each row's planes, one after the other: interleaved back.
    std::vector<uint8_t> planes;
    if (bpp < 2 || !RunLength(bytes, &planes) || planes.size() % rowBytes != 0) return false;
    size_t pixels = rowBytes / bpp;
    decoded.resize(planes.size());
    for (size_t at = 0; at < planes.size(); at += rowBytes)
      for (size_t c = 0; c < bpp; ++c)
        for (size_t x = 0; x < pixels; ++x) decoded[at + x * bpp + c] = planes[at + c * pixels + x];
  } else if (postscript.find("/RunLengthDecode") != std::string::npos) {
    if (!RunLength(bytes, &decoded)) return false;
  } else if (postscript.find("/LZWDecode") != std::string::npos) {
    if (!Lzw(bytes, &decoded)) return false;
  } else {
#ifdef QV_HAVE_ZLIB
    std::vector<uint8_t> inflated;
    if (!Inflate(bytes, &inflated)) return false;
    if (postscript.find("/Predictor 15") == std::string::npos)
      decoded.swap(inflated);
    else if (!Unpredict(inflated, rowBytes, bpp, &decoded))
      return false;
#else
    return false;
#endif
  }
  if (!indexed) {
    rows->swap(decoded);
    return true;
  }
  return Unindex(decoded, size_t(width), uint32_t(bits), components, palette, rows);
}

}  // namespace epsdecode

#endif

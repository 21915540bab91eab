// Decoders of what the EPS writer writes, for the suites and the fuzz
// target to read its output back without Ghostscript: hex and ASCII85 text,
// RunLength, and Flate with PNG predictors. Written from the PostScript and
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

// The samples of a file the writer wrote at this level, decoded from the
// text after its image call: rowBytes and bpp (bytes a pixel, as PNG
// counts them) undo a predictor.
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
  if (level == 2 && postscript.find("/MultipleDataSources true") != std::string::npos) {
    // Each row's planes, one after the other: interleaved back.
    std::vector<uint8_t> planes;
    if (bpp < 2 || !RunLength(bytes, &planes) || planes.size() % rowBytes != 0) return false;
    size_t width = rowBytes / bpp;
    rows->resize(planes.size());
    for (size_t at = 0; at < planes.size(); at += rowBytes)
      for (size_t c = 0; c < bpp; ++c)
        for (size_t x = 0; x < width; ++x) (*rows)[at + x * bpp + c] = planes[at + c * width + x];
    return true;
  }
  if (level == 2) return RunLength(bytes, rows);
#ifdef QV_HAVE_ZLIB
  std::vector<uint8_t> inflated;
  if (!Inflate(bytes, &inflated)) return false;
  if (postscript.find("/Predictor 15") == std::string::npos) {
    rows->swap(inflated);
    return true;
  }
  return Unpredict(inflated, rowBytes, bpp, rows);
#else
  (void)rowBytes, (void)bpp;
  return false;
#endif
}

}  // namespace epsdecode

#endif

// The baselines the whole program is timed against: one pass from file to
// file with nothing but the work itself, large reads and writes and a tight
// loop, for a grey picture in the writer's layout.
//   convert_baseline decode IN.eps OUT.pgm   hex samples after "dopic" to a PGM
//   convert_baseline encode IN.pgm OUT.eps   a PGM's samples to the writer's EPS
// Exits 1 on any failure. Never part of a test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plain_eps.h"

namespace {

std::vector<char> ReadWhole(const char* path) {
  std::vector<char> bytes;
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return bytes;
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, 0, SEEK_SET);
  bytes.resize(size_t(size > 0 ? size : 0));
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got =
        ::read(fd, bytes.data() + filled, bytes.size() - filled < (1u << 20) ? bytes.size() - filled : (1u << 20));
    if (got <= 0) break;
    filled += size_t(got);
  }
  bytes.resize(filled);
  ::close(fd);
  return bytes;
}

bool WriteWhole(const char* path, const char* bytes, size_t size) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < size;) {
    ssize_t put = ::write(fd, bytes + at, size - at < (1u << 20) ? size - at : (1u << 20));
    ok = put > 0;
    at += ok ? size_t(put) : 0;
  }
  return fd >= 0 && ::close(fd) == 0 && ok;
}

long Number(const std::vector<char>& text, const char* key) {
  std::string all(text.data(), text.size() < 4096 ? text.size() : 4096);
  size_t at = all.find(key);
  return at == std::string::npos ? -1 : std::atol(all.c_str() + at + std::strlen(key));
}

int Decode(const char* in, const char* out) {
  std::vector<char> text = ReadWhole(in);
  long width = Number(text, "/width "), height = Number(text, "/height ");
  std::string head(text.data(), text.size() < 4096 ? text.size() : 4096);
  size_t start = head.find("\ndopic");
  if (width <= 0 || height <= 0 || start == std::string::npos) return 1;
  std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<char> pgm(header.size() + size_t(width) * size_t(height));
  std::memcpy(pgm.data(), header.data(), header.size());
  char* o = pgm.data() + header.size();
  char* const end = pgm.data() + pgm.size();
  bool high = true;
  unsigned char pending = 0;
  for (size_t i = head.find('\n', start + 1) + 1; i < text.size() && o < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\r' || c == '\n') continue;
    unsigned char v = static_cast<unsigned char>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (high)
      pending = static_cast<unsigned char>(v << 4);
    else
      *o++ = char(pending | v);
    high = !high;
  }
  return o == end && WriteWhole(out, pgm.data(), pgm.size()) ? 0 : 1;
}

int Encode(const char* in, const char* out) {
  std::vector<char> pgm = ReadWhole(in);
  unsigned width = 0, height = 0, maxval = 0;
  int consumed = 0;
  if (pgm.size() < 3 || std::sscanf(pgm.data(), "P5 %u %u %u%n", &width, &height, &maxval, &consumed) != 3 ||
      maxval != 255 || size_t(consumed) + 1 + size_t(width) * height > pgm.size())
    return 1;
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(pgm.data()) + consumed + 1;
  static const char digits[] = "0123456789ABCDEF";
  std::string prolog = plain::WriterProlog(width, height);
  std::vector<char> text(prolog.size() + size_t(height) * (2 * size_t(width) + 2 * (width / 60 + 1)) + 32);
  char* o = text.data();
  std::memcpy(o, prolog.data(), prolog.size());
  o += prolog.size();
  for (unsigned y = 0; y < height; ++y) {
    const unsigned char* row = pixels + size_t(y) * width;
    for (unsigned x = 0; x < width; ++x) {
      *o++ = digits[row[x] >> 4];
      *o++ = digits[row[x] & 0xF];
      if ((x + 1) % 60 == 0) *o++ = '\r', *o++ = '\n';
    }
    *o++ = '\r', *o++ = '\n';
  }
  static const char trailer[] = "%%Trailer\r\nshowpage\r\n";
  std::memcpy(o, trailer, sizeof trailer - 1);
  o += sizeof trailer - 1;
  return WriteWhole(out, text.data(), size_t(o - text.data())) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: convert_baseline decode|encode IN OUT\n");
    return 2;
  }
  if (std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3]);
  if (std::strcmp(argv[1], "encode") == 0) return Encode(argv[2], argv[3]);
  return 2;
}

// The EPS writer when its output fails: each write the C library makes to
// the file is made to fail in turn (a disk that fills at that byte), and
// every failure must be a false result with words, whichever path the
// write took (a file that seeks, or a pipe, for the binary header).
#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "eps_writer_support.h"

namespace {

using namespace epstest;

// A file in memory whose writes fail from the nth on (-1: never).
struct FailingFile {
  std::string Bytes;
  long Position = 0;
  long WritesLeft = -1;
  long Writes = 0;
  bool Seeks = true;
};

ssize_t WriteSome(void* cookie, const char* data, size_t size) {
  FailingFile* f = static_cast<FailingFile*>(cookie);
  ++f->Writes;
  // A failed write returns 0, never -1: the C library counts a negative
  // answer as bytes written and reads past the caller's data.
  if (f->WritesLeft == 0) {
    errno = ENOSPC;
    return 0;
  }
  if (f->WritesLeft > 0) --f->WritesLeft;
  if (f->Bytes.size() < size_t(f->Position) + size) f->Bytes.resize(size_t(f->Position) + size);
  std::memcpy(&f->Bytes[size_t(f->Position)], data, size);
  f->Position += long(size);
  return ssize_t(size);
}

int SeekTo(void* cookie, off64_t* offset, int whence) {
  FailingFile* f = static_cast<FailingFile*>(cookie);
  if (!f->Seeks) return -1;
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->Position : long(f->Bytes.size());
  f->Position = base + long(*offset);
  *offset = f->Position;
  return 0;
}

std::FILE* Open(FailingFile* f) {
  cookie_io_functions_t io = {nullptr, WriteSome, SeekTo, nullptr};
  std::FILE* out = fopencookie(f, "wb", io);
  // A small buffer: many writes, each one a place to fail.
  if (out != nullptr) std::setvbuf(out, nullptr, _IOFBF, 256);
  return out;
}

struct IoCase {
  SampleModel Model;
  int Level;
  EpsPreview Preview;
  bool Seeks;
};

TEST(EpsWriterIo, EveryFailedWriteIsAnErrorInWords) {
  const IoCase cases[] = {{SampleModel::Grey, 1, EpsPreview::None, true},
                          {SampleModel::Rgb, 2, EpsPreview::Epsi, true},
                          {SampleModel::Cmyk, 3, EpsPreview::None, true},
                          {SampleModel::Bilevel, 3, EpsPreview::Tiff, true},
                          {SampleModel::Rgb, 2, EpsPreview::Tiff, false}};
  for (const IoCase& c : cases) {
    SCOPED_TRACE(std::string(ModelName(c.Model)) + " level " + std::to_string(c.Level) +
                 (c.Seeks ? "" : ", not seeking"));
    std::string missing;
    if ((c.Level == 3 && !qveps::EpsWriterHas(qveps::WriterFeature::Flate, &missing)) ||
        (c.Preview == EpsPreview::Tiff && !qveps::EpsWriterHas(qveps::WriterFeature::TiffPreview, &missing)) ||
        (c.Preview == EpsPreview::Epsi && !qveps::EpsWriterHas(qveps::WriterFeature::EpsiPreview, &missing)))
      continue;
    // Large enough for several of the writer's own 256 KiB pieces.
    Source s = MakeSource(c.Model, 700, 400, 96, 96);
    WriteSettings settings = Settings(c.Level, c.Preview);
    FailingFile whole;
    whole.Seeks = c.Seeks;
    std::FILE* out = Open(&whole);
    ASSERT_NE(nullptr, out);
    std::string error;
    ASSERT_TRUE(qveps::WriteEps(s.Picture, settings, out, &error)) << error;
    ASSERT_EQ(0, std::fclose(out));
    ASSERT_GT(whole.Writes, 2);
    for (long n = 0; n < whole.Writes; ++n) {
      FailingFile failing;
      failing.Seeks = c.Seeks;
      failing.WritesLeft = n;
      out = Open(&failing);
      ASSERT_NE(nullptr, out);
      error.clear();
      bool written = qveps::WriteEps(s.Picture, settings, out, &error);
      bool closed = std::fclose(out) == 0;
      // The last writes may be the close's flush: the caller's close says so.
      EXPECT_FALSE(written && closed) << "write " << n << " failed unnoticed";
      if (!written) {
        EXPECT_NE(std::string::npos, error.find("could not be written")) << n << ": " << error;
      }
    }
  }
}

}  // namespace
#endif

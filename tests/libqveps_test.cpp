// libqveps through its C API, as a program embeds it: describing, decoding
// whole and row by row in each format, encoding, the errors and their
// words, temporary files, contexts on several threads, and nothing of the
// kernel's left behind.
#include "qveps.h"

#include "cli_runner.h"
#include "libqveps_support.h"
#include "qvdiag.h"
#include "testhost.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using clitest::Dir;
using clitest::SourceDir;
using testhost::ReadFile;
using testhost::WriteFile;

using libqvepstest::Ctx;
using libqvepstest::Decode;
using libqvepstest::Sample;

// The sample's pixels as the command-line host converts them.
std::string SamplePgmPixels() {
  std::string pgm = Dir() + "/.sample.pgm";
  EXPECT_EQ(0, clitest::Qveps({"convert", Sample(), pgm}).Status);
  std::string pixels = clitest::ReadPnm(pgm).Pixels;
  std::remove(pgm.c_str());
  return pixels;
}

const std::string kProc = " {currentfile picstr readhexstring pop}";

TEST(Libqveps, DescribesWithTheFactsOfInfo) {
  Ctx ctx;
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, Sample().c_str()));
  qveps_info info;
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info)) << qveps_last_error(ctx.C);
  EXPECT_EQ(16, info.format);
  EXPECT_STREQ("EPS raster", info.format_name);
  EXPECT_EQ(64, info.width);
  EXPECT_EQ(48, info.height);
  EXPECT_EQ(8, info.bits_per_pixel);
  EXPECT_STREQ("grey", info.color_model);
  EXPECT_EQ(3072u, info.image_size);
  EXPECT_STREQ("None", info.compression);
  ASSERT_TRUE(info.has_bounding_box);
  EXPECT_EQ(48, info.bounding_box[2]);
  EXPECT_EQ(36, info.bounding_box[3]);
  ASSERT_TRUE(info.has_resolution);
  EXPECT_EQ(96, info.resolution[0]);
  EXPECT_STREQ("raster header", info.described_from);
  EXPECT_EQ(0u, info.previews);
  EXPECT_STREQ("", qveps_last_error(ctx.C));
  EXPECT_EQ(1, qveps_filter_status(ctx.C));

  // A binary file through the test siblings: its preview is named.
  qveps_set_plugin_dir(ctx.C, clitest::PluginDir("present").c_str());
  std::string binary = WriteFile(Dir() + "/binary.eps", clitest::BinaryEps(clitest::Section(100), "tiff bytes"));
  qveps_set_option(ctx.C, QVEPS_SKIP_POSTSCRIPT, 1);
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, binary.c_str()));
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info)) << qveps_last_error(ctx.C);
  EXPECT_EQ(63, info.format);
  EXPECT_STREQ("TIFF preview", info.described_from);
  EXPECT_EQ(unsigned(QVEPS_PREVIEW_TIFF), info.previews);
}

// Whole or row by row, from a file or from memory, each format gives the
// same pixels; the sample's are the picture it was made from.
TEST(Libqveps, DecodesInEachFormatWholeOrRowByRow) {
  std::string eps = ReadFile(Sample());
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "from memory" : "from a file");
    Ctx ctx;
    ASSERT_EQ(QVEPS_OK,
              memory ? qveps_open_buffer(ctx.C, eps.data(), eps.size()) : qveps_open_file(ctx.C, Sample().c_str()));
    std::vector<uint8_t> grey = Decode(ctx.C, QVEPS_FMT_G8), rgb = Decode(ctx.C, QVEPS_FMT_RGB8),
                         raw = Decode(ctx.C, QVEPS_FMT_RAW);
    EXPECT_EQ(SamplePgmPixels(), std::string(grey.begin(), grey.end()));
    EXPECT_EQ(grey, raw);
    ASSERT_EQ(grey.size() * 3, rgb.size());
    for (size_t i = 0; i < grey.size(); ++i) EXPECT_TRUE(rgb[3 * i] == grey[i] && rgb[3 * i + 2] == grey[i]) << i;
    int colour = -1;
    EXPECT_EQ(QVEPS_OK, qveps_has_colour(ctx.C, &colour));
    EXPECT_EQ(0, colour);
    ASSERT_EQ(QVEPS_OK, qveps_decode_image(ctx.C, nullptr, 0, QVEPS_FMT_G8, QVEPS_DECODE_PROGRESSIVE));
    std::vector<uint8_t> rows, row(64);
    int status = QVEPS_OK;
    for (int n = 0; n < 100 && (status = qveps_decode_row(ctx.C, row.data(), row.size())) == QVEPS_OK; ++n)
      rows.insert(rows.end(), row.begin(), row.end());
    EXPECT_EQ(QVEPS_EOI, status);
    EXPECT_EQ(grey, rows);
    // A buffer too small is refused and named, nothing written.
    std::vector<uint8_t> small(100, 0xAB);
    EXPECT_EQ(QVEPS_EINVAL, qveps_decode_image(ctx.C, small.data(), small.size(), QVEPS_FMT_G8, 0));
    EXPECT_STREQ("the buffer holds 100 bytes, the picture needs 3072", qveps_last_error(ctx.C));
    EXPECT_EQ(std::vector<uint8_t>(100, 0xAB), small);
    EXPECT_EQ(QVEPS_EINVAL, qveps_decode_image(ctx.C, small.data(), small.size(), 7, 0));
  }
}

TEST(Libqveps, PalettesColourAndCmykComeAsTheyAre) {
  Ctx ctx;
  std::string one =
      WriteFile(Dir() + "/one.eps", clitest::PlainEps("10 2 1 [10 0 0 -2 0 2]" + kProc + " image", "A5C0\n0F00"));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, one.c_str()));
  std::vector<uint8_t> raw = Decode(ctx.C, QVEPS_FMT_RAW), grey = Decode(ctx.C, QVEPS_FMT_G8);
  EXPECT_EQ((std::vector<uint8_t>{0xA5, 0xC0, 0x0F, 0x00}), raw);
  uint8_t palette[768];
  uint32_t count = 0;
  ASSERT_EQ(QVEPS_OK, qveps_get_palette(ctx.C, palette, &count));
  ASSERT_EQ(2u, count);
  // 1 bit: 0 is black, 1 white.
  EXPECT_EQ(0, palette[0]);
  EXPECT_EQ(255, palette[3]);
  EXPECT_EQ(255, grey[0]);
  EXPECT_EQ(0, grey[1]);

  std::string rgb = WriteFile(
      Dir() + "/rgb.eps", clitest::PlainEps("2 1 8 [2 0 0 -1 0 1]" + kProc + " false 3 colorimage", "FF000000FF00"));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, rgb.c_str()));
  EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 0, 255, 0}), Decode(ctx.C, QVEPS_FMT_RGB8));
  int colour = 0;
  EXPECT_EQ(QVEPS_OK, qveps_has_colour(ctx.C, &colour));
  EXPECT_EQ(1, colour);
  EXPECT_EQ((std::vector<uint8_t>{76, 150}), Decode(ctx.C, QVEPS_FMT_G8));

  std::string cmyk =
      WriteFile(Dir() + "/cmyk.eps",
                clitest::PlainEps("2 1 8 [2 0 0 -1 0 1]" + kProc + " false 4 colorimage", "FF000000000000FF"));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, cmyk.c_str()));
  qveps_info info;
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
  EXPECT_STREQ("cmyk", info.color_model);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0xFF}), Decode(ctx.C, QVEPS_FMT_RAW));
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 0, 0, 0}), Decode(ctx.C, QVEPS_FMT_RGB8));
}

TEST(Libqveps, EncodesGreyAndRgbAndReadsThemBack) {
  Ctx ctx;
  const uint32_t w = 5, h = 3;
  std::vector<uint8_t> grey, rgb;
  for (uint32_t i = 0; i < w * h; ++i) {
    grey.push_back(uint8_t(i * 17));
    for (int k = 0; k < 3; ++k) rgb.push_back(uint8_t(i * 17));
  }
  // Rows 8 bytes apart for the grey picture: the stride is honoured.
  std::vector<uint8_t> strided(8 * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&strided[8 * y], &grey[w * y], w);
  std::string a = Dir() + "/grey.eps", b = Dir() + "/rgb.eps";
  ASSERT_EQ(QVEPS_OK, qveps_encode_file(ctx.C, a.c_str(), strided.data(), 8, w, h, QVEPS_FMT_G8))
      << qveps_last_error(ctx.C);
  ASSERT_EQ(QVEPS_OK, qveps_encode_file(ctx.C, b.c_str(), rgb.data(), 0, w, h, QVEPS_FMT_RGB8))
      << qveps_last_error(ctx.C);
  for (const std::string& file : {a, b}) {
    ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, file.c_str()));
    EXPECT_EQ(grey, Decode(ctx.C, QVEPS_FMT_G8)) << file;
  }
  EXPECT_EQ(ReadFile(a), ReadFile(b));
}

// Every failure is a status, words that say why, and the filter's own
// status where it answered.
TEST(Libqveps, FailuresSayWhy) {
  Ctx ctx;
  uint8_t byte = 0;
  qveps_info info;
  EXPECT_EQ(QVEPS_ENOFILE, qveps_describe(ctx.C, &info));
  EXPECT_STREQ("no file is open", qveps_last_error(ctx.C));
  struct Case {
    std::string Path;
    int Status;
    std::string Says;
    int32_t FilterStatus;
  } cases[] = {
      {Dir() + "/absent.eps", QVEPS_EREAD, "cannot open for reading: No such file or directory", -10},
      {Dir(), QVEPS_EREAD, "is a directory", -10},
      {WriteFile(Dir() + "/notes.eps", "just some notes, long enough for thirty bytes\n"), QVEPS_EFORMAT,
       "not an EPS file: it is neither PostScript (%!PS) nor a binary EPS file", 0},
  };
  for (const Case& c : cases) {
    int status = qveps_open_file(ctx.C, c.Path.c_str());
    if (status == QVEPS_OK) status = qveps_describe(ctx.C, &info);
    EXPECT_EQ(c.Status, status) << c.Path;
    EXPECT_EQ(c.Says, qveps_last_error(ctx.C));
    EXPECT_EQ(c.FilterStatus, qveps_filter_status(ctx.C));
  }
  // The pixel limit stands before the load.
  qveps_set_option(ctx.C, QVEPS_MAX_PIXELS, 100);
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, Sample().c_str()));
  EXPECT_EQ(QVEPS_ETOOLARGE, qveps_decode_image(ctx.C, &byte, 1, QVEPS_FMT_G8, QVEPS_DECODE_PROGRESSIVE));
  EXPECT_STREQ("the picture has 64 x 48 pixels, more than the limit of 100 allows", qveps_last_error(ctx.C));
  EXPECT_EQ(QVEPS_EINVAL, qveps_decode_row(ctx.C, &byte, 1));
  // A save into a directory that is not there.
  EXPECT_EQ(QVEPS_EWRITE, qveps_encode_file(ctx.C, (Dir() + "/no/such.eps").c_str(), &byte, 0, 1, 1, QVEPS_FMT_G8));
  EXPECT_EQ("the directory " + Dir() + "/no does not exist", std::string(qveps_last_error(ctx.C)));
  EXPECT_EQ(-14, qveps_filter_status(ctx.C));
  // Options out of range, and a missing filter.
  EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, QVEPS_READ_BUFFER_SIZE, 0));
  EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, QVEPS_DENSITY, 10001));
  uint64_t value = 0;
  EXPECT_EQ(QVEPS_OK, qveps_get_option(ctx.C, QVEPS_MAX_PIXELS, &value));
  EXPECT_EQ(100u, value);
  std::set<std::string> words;
  for (int status = QVEPS_OK; status <= QVEPS_EOI; ++status) words.insert(qveps_strerror(status));
  EXPECT_EQ(size_t(QVEPS_EOI + 1), words.size());
  EXPECT_STREQ("unknown status", qveps_strerror(-1));
  EXPECT_EQ(QVEPS_EINVAL, qveps_open_file(nullptr, "x"));
  EXPECT_STREQ("", qveps_last_error(nullptr));
}

// The filter is loaded once a process, so this runs in a process of its own
// (a fresh one: the threadsafe style runs only this test in it).
void MissingFilterIsNamed() {
  Ctx ctx;
  std::string empty = Dir() + "/empty";
  ::mkdir(empty.c_str(), 0755);
  qveps_set_plugin_dir(ctx.C, empty.c_str());
  int loaded = qveps_load_filter(ctx.C);
  std::string words = qveps_last_error(ctx.C);
  int opened = qveps_open_file(ctx.C, Sample().c_str());
  qveps_info info;
  int described = qveps_describe(ctx.C, &info);
  std::fprintf(stderr, "load %d, words \"%s\", open %d, describe %d\n", loaded, words.c_str(), opened, described);
  bool named = words == "cannot load the filter qveps.so from " + empty;
  std::exit(loaded == QVEPS_ENOFILTER && named && opened == QVEPS_OK && described == QVEPS_ENOFILTER ? 0 : 1);
}

TEST(Libqveps, AFilterThatIsNotThereIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MissingFilterIsNamed(), ::testing::ExitedWithCode(0), "load 3, words \"cannot load the filter");
}

// A save that cannot be written whole leaves the file it would replace as it
// was: the library writes aside and puts the file in place whole.
TEST(Libqveps, ASaveOnAFullDiskLeavesTheOldFile) {
  clitest::SmallDisk disk(Dir() + "/disk");
  if (!disk.Mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  std::string out = WriteFile(disk.Dir + "/out.eps", "the old file");
  std::vector<uint8_t> grey(400 * 400, 0x80);
  Ctx ctx;
  EXPECT_EQ(QVEPS_EWRITE, qveps_encode_file(ctx.C, out.c_str(), grey.data(), 0, 400, 400, QVEPS_FMT_G8));
  EXPECT_EQ("the old file", ReadFile(out));
  EXPECT_EQ(1u, clitest::DirEntries(disk.Dir).size()) << "something was left beside it";
  EXPECT_EQ(QVEPS_OK, qveps_encode_file(ctx.C, out.c_str(), grey.data(), 0, 20, 20, QVEPS_FMT_G8));
  EXPECT_EQ(0u, ReadFile(out).find("%!PS-Adobe-3.0 EPSF-3.0"));
}

// What a call did that was not as asked stays with the file until the next
// open; what went wrong has a kind scripts rely on.
TEST(Libqveps, WarningsAndErrorKinds) {
  Ctx ctx;
  ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_ANTIALIAS, 1));
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, Sample().c_str()));
  qveps_info info;
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
  ASSERT_EQ(1u, qveps_warning_count(ctx.C));
  EXPECT_STREQ("option_ignored", qveps_warning_kind(ctx.C, 0));
  EXPECT_STREQ("the anti-aliasing asked for does not apply: the filter decodes this raster itself",
               qveps_warning(ctx.C, 0));
  EXPECT_EQ(nullptr, qveps_warning(ctx.C, 1));
  EXPECT_STREQ("", qveps_error_kind(ctx.C));
  // The same option set back describes the file again, without the warning.
  ASSERT_EQ(QVEPS_OK, qveps_set_option(ctx.C, QVEPS_ANTIALIAS, 0));
  ASSERT_EQ(QVEPS_OK, qveps_describe(ctx.C, &info));
  EXPECT_EQ(0u, qveps_warning_count(ctx.C));
  const struct {
    std::string Bytes;
    const char* Kind;
  } failures[] = {
      {"", "not_eps"},
      {"%PDF-1.4 and more bytes to make thirty of them", "not_eps"},
      {std::string("\xC5\xD0\xD3\xC6", 4) + "short", "damaged"},
  };
  for (const auto& f : failures) {
    ASSERT_EQ(QVEPS_OK, qveps_open_buffer(ctx.C, f.Bytes.data(), f.Bytes.size()));
    EXPECT_NE(QVEPS_OK, qveps_describe(ctx.C, &info));
    EXPECT_STREQ(f.Kind, qveps_error_kind(ctx.C)) << qveps_last_error(ctx.C);
  }
  EXPECT_EQ(QVEPS_EREAD, qveps_open_file(ctx.C, (Dir() + "/absent.eps").c_str()));
  EXPECT_STREQ("unreadable", qveps_error_kind(ctx.C));
  // The document record is written only as far as the caller's size says.
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, testhost::SampleFile("pnmtops_rgb.eps").c_str()));
  struct qveps_document document;
  std::memset(&document, 0xAB, sizeof document);
  document.size = offsetof(struct qveps_document, title);
  if (qveps_describe_document(ctx.C, &document) == QVEPS_OK) {
    EXPECT_STREQ("pnmtops", document.creator);
    EXPECT_EQ(0xABu, *reinterpret_cast<const uint8_t*>(&document.title)) << "written past the size given";
  }
}

// The names hosts print and the limits they check come from the library.
TEST(Libqveps, NamesAndLimitsForHosts) {
  const struct {
    int32_t Status;
    const char* Name;
  } filter[] = {{1, "success"},
                {0, "failure"},
                {-7, "file_read"},
                {-349, "wmf_filter_missing"},
                {-358, "postscript_filter_missing"},
                {-359, "tiff_filter_missing"},
                {-360, "sibling_error"},
                {2, "sibling_error"}};
  for (const auto& f : filter) EXPECT_STREQ(f.Name, qveps_filter_status_name(f.Status)) << f.Status;
  EXPECT_STREQ("TIFF", qveps_preview_name(QVEPS_PREVIEW_TIFF));
  EXPECT_STREQ("WMF", qveps_preview_name(QVEPS_PREVIEW_WMF));
  EXPECT_EQ(nullptr, qveps_preview_name(0));
  EXPECT_EQ(nullptr, qveps_preview_name(QVEPS_PREVIEW_TIFF | QVEPS_PREVIEW_WMF));
  EXPECT_STREQ("EFORMAT", qveps_status_name(QVEPS_EFORMAT));
  EXPECT_STREQ("", qveps_status_name(-1));
  EXPECT_STREQ("", qveps_status_name(QVEPS_EOI + 1));
  // Each range's ends are taken and the values past them refused.
  Ctx ctx;
  for (int option = QVEPS_READ_BUFFER_SIZE; option <= QVEPS_WRITE_IN_PLACE; ++option) {
    uint64_t low = 1, high = 0;
    ASSERT_EQ(QVEPS_OK, qveps_option_range(qveps_option(option), &low, &high)) << option;
    ASSERT_LE(low, high) << option;
    EXPECT_EQ(QVEPS_OK, qveps_set_option(ctx.C, qveps_option(option), low)) << option;
    EXPECT_EQ(QVEPS_OK, qveps_set_option(ctx.C, qveps_option(option), high)) << option;
    EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, qveps_option(option), high + 1)) << option;
    if (low > 0) {
      EXPECT_EQ(QVEPS_EINVAL, qveps_set_option(ctx.C, qveps_option(option), low - 1)) << option;
    }
  }
  uint64_t low = 0, high = 0;
  EXPECT_EQ(QVEPS_EINVAL, qveps_option_range(qveps_option(0), &low, &high));
  EXPECT_EQ(QVEPS_EINVAL, qveps_option_range(QVEPS_DENSITY, nullptr, &high));
}

// A context leaves nothing: no kernel allocation or handle, and no file in
// the temporary directory, also for bytes from memory and for a name that
// is not UTF-8.
TEST(Libqveps, NothingIsLeftBehind) {
  std::string tmp = Dir() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::string eps = ReadFile(Sample());
  std::string latin = WriteFile(Dir() + "/caf\xE9.eps", eps);
  uint32_t allocations = QvDiagLiveAllocations(), handles = QvDiagOpenHandles();
  {
    Ctx ctx;
    ASSERT_EQ(QVEPS_OK, qveps_open_buffer(ctx.C, eps.data(), eps.size()));
    Decode(ctx.C, QVEPS_FMT_G8);
    ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, latin.c_str()));
    EXPECT_EQ(SamplePgmPixels().size(), Decode(ctx.C, QVEPS_FMT_G8).size());
    std::vector<uint8_t> grey(4, 7);
    EXPECT_EQ(QVEPS_OK,
              qveps_encode_file(ctx.C, (Dir() + "/sortie\xE9.eps").c_str(), grey.data(), 0, 2, 2, QVEPS_FMT_G8));
    EXPECT_FALSE(clitest::DirEntries(tmp).empty()) << "the copy and the link are held while the context lives";
  }
  EXPECT_TRUE(clitest::DirEntries(tmp).empty());
  EXPECT_EQ(allocations, QvDiagLiveAllocations());
  EXPECT_EQ(handles, QvDiagOpenHandles());
  EXPECT_TRUE(testhost::FileExists(Dir() + "/sortie\xE9.eps"));
}

// Contexts on several threads load at once; the filter takes them in turn
// and each gets its own picture.
TEST(Libqveps, ContextsOnSeveralThreads) {
  std::vector<std::string> files;
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> grey(size_t(30 + i) * 20);
    for (size_t k = 0; k < grey.size(); ++k) grey[k] = uint8_t(k * (i + 3));
    std::string file = Dir() + "/t" + std::to_string(i) + ".eps";
    Ctx ctx;
    ASSERT_EQ(QVEPS_OK, qveps_encode_file(ctx.C, file.c_str(), grey.data(), 0, uint32_t(30 + i), 20, QVEPS_FMT_G8));
    files.push_back(file);
    expected.push_back(grey);
  }
  std::vector<int> failures(files.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < files.size(); ++t) {
    threads.emplace_back([&, t] {
      Ctx ctx;
      for (int round = 0; round < 20; ++round) {
        size_t size = 0;
        std::vector<uint8_t> out;
        if (qveps_open_file(ctx.C, files[t].c_str()) != QVEPS_OK ||
            qveps_decoded_image_size(ctx.C, QVEPS_FMT_G8, &size) != QVEPS_OK) {
          ++failures[t];
          continue;
        }
        out.resize(size);
        if (qveps_decode_image(ctx.C, out.data(), size, QVEPS_FMT_G8, 0) != QVEPS_OK || out != expected[t])
          ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(files.size(), 0), failures);
}

}  // namespace
#endif

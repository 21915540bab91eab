// The operating-system layer as a host on either system sees it: file bytes
// pass untranslated, and the plug-in loaded from its library shares this
// process's kernel rather than carrying one of its own.
#include <cstring>

#include "sibling_fixture.h"
#include "testhost.h"

using namespace testhost;
using siblingtest::BinaryEps;
using siblingtest::PostScriptText;

namespace {

// Line ends, a lone CR, Ctrl-Z and every other byte value: a file layer that
// translated text would change the count or the bytes.
std::string AwkwardBytes() {
  std::string bytes = "\r\n\n\r\x1A\r\r\n";
  for (int round = 0; round < 3; ++round)
    for (int value = 0; value < 256; ++value) bytes.push_back(char(value));
  bytes += "\x1A\n\r\n";
  return bytes;
}

TEST(PlatformFiles, BytesPassUntranslatedInSmallAndLargeTransfers) {
  KernelGuard guard;
  const std::string small = AwkwardBytes();
  std::string large;
  while (large.size() < 200000) large += small;
  struct Case {
    const char* Name;
    const std::string* Bytes;
    uint32_t Piece;  // bytes per FileWrite and FileRead
  } cases[] = {{"one byte at a time", &small, 1}, {"buffered pieces", &small, 7}, {"one large write", &large, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string& bytes = *c.Bytes;
    const uint32_t total = uint32_t(bytes.size());
    const uint32_t piece = c.Piece ? c.Piece : total;
    std::string path = ScratchDir() + "/awkward.bin";
    std::u16string name = U16(path);
    int32_t h = FileOpen(name.c_str(), FILE_CREATE_FLAGS, FILE_PERM_WRITE);
    ASSERT_NE(FILE_INVALID_HANDLE, h);
    for (uint32_t at = 0; at < total; at += piece) {
      uint32_t count = total - at < piece ? total - at : piece;
      ASSERT_EQ(count, FileWrite(h, bytes.data() + at, count)) << "at " << at;
    }
    EXPECT_EQ(int32_t(total), FileSeek(h, 0, FILE_SEEK_CUR));
    EXPECT_EQ(STATUS_SUCCESS, FileClose(h));
    EXPECT_EQ(bytes, ReadFile(path)) << "the file holds other bytes than were written";

    h = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
    ASSERT_NE(FILE_INVALID_HANDLE, h);
    EXPECT_EQ(int32_t(total), FileSeek(h, 0, FILE_SEEK_END));
    EXPECT_EQ(0, FileSeek(h, 0, FILE_SEEK_SET));
    std::string back(total + 1, '\0');
    uint32_t got = 0;
    for (uint32_t round = 0; round <= total && got < total; ++round) {
      uint32_t want = total - got < piece ? total - got : piece;
      uint32_t read = FileRead(h, &back[got], want);
      got += read;
      if (read < want) break;
    }
    EXPECT_EQ(0u, FileRead(h, &back[total], 1)) << "bytes beyond the end";
    FileClose(h);
    back.resize(got);
    EXPECT_EQ(bytes, back) << "the kernel read other bytes than the file holds";
  }
}

// The host's handle reaches the plug-in's fltInfo: both use the one kernel
// library, so its reads are counted here and nothing is left allocated.
TEST(PlatformPlugin, TheLoadedFilterUsesThisProcesssKernel) {
  KernelGuard guard;
  Qv_DllLoader plugin;
  ASSERT_TRUE(plugin.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr)) << LibraryDir();
  for (const char* entry : {"fltInfo", "fltLoad", "fltSave"}) {
    plugin.AddFunction(entry);
    EXPECT_TRUE(plugin.IsFunctionOk(entry)) << entry;
  }
  Host host;
  host.Filter.Info = reinterpret_cast<EntryFn>(plugin.GetFunction("fltInfo"));
  host.Filter.Load = reinterpret_cast<EntryFn>(plugin.GetFunction("fltLoad"));
  ASSERT_NE(nullptr, host.Filter.Info);
  ASSERT_NE(nullptr, host.Filter.Load);

  std::string path = WriteFile("neither.txt", std::string(40, 'z'));
  uint64_t reads = QvDiagCallCount(QV_OP_FILEREAD);
  EXPECT_EQ(STATUS_FAILURE, host.Describe(path));
  EXPECT_GT(QvDiagCallCount(QV_OP_FILEREAD), reads) << "the plug-in read through another kernel";
  host.CloseFile();

  host.Info.Format = 0;
  EXPECT_EQ(STATUS_FILE_FORMAT, host.Load(path));
}

// A sibling's record of its calls, read through a loader of the test's own;
// -1 when it cannot be loaded.
int32_t SiblingInfoCalls(const char16_t* name) {
  Qv_DllLoader sibling;
  if (!sibling.LoadWithPath(nullptr, name, name, nullptr)) return -1;
  sibling.AddFunction(TEST_SIBLING_STATE_ENTRY);
  TestSiblingStateFn state = reinterpret_cast<TestSiblingStateFn>(sibling.GetFunction(TEST_SIBLING_STATE_ENTRY));
  return state ? state()->InfoCalls : -1;
}

// The filter's sibling loaders live as long as the filter's library: a
// sibling it loaded goes when the filter is unloaded, and a filter loaded
// again starts from a sibling with no calls behind it.
TEST(PlatformPlugin, SiblingsTheFilterLoadedGoWhenItIsUnloaded) {
  KernelGuard guard;
  // The filter beside the present test siblings, whose calls they count.
  siblingtest::Plugins plugins("present", "present", "present");
#ifdef _WIN32
  ASSERT_TRUE(siblingtest::PlaceVariant(LibraryDir() + "/qveps.dll", plugins.Dir() + "/qveps.dll"));
#else
  ASSERT_EQ(0, ::symlink((LibraryDir() + "/qveps.so").c_str(), (plugins.Dir() + "/qveps.so").c_str()));
#endif
  BinaryEps eps;
  eps.PostScript = PostScriptText(200);
  std::string path = WriteFile("binary.eps", eps.Bytes());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first load of the filter" : "filter loaded again");
    Qv_DllLoader plugin;
    ASSERT_TRUE(plugin.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr)) << LibraryDir();
    plugin.AddFunction("fltInfo");
    Host host;
    host.Filter.Info = reinterpret_cast<EntryFn>(plugin.GetFunction("fltInfo"));
    ASSERT_NE(nullptr, host.Filter.Info);
    EXPECT_EQ(STATUS_SUCCESS, host.Describe(path));
    EXPECT_EQ(FORMAT_EPS_POSTSCRIPT, host.Info.Format);
    host.CloseFile();
    EXPECT_EQ(1, SiblingInfoCalls(u"QVPDF.DLL")) << "the filter's sibling is not the one the kernel loads";
  }
}

}  // namespace

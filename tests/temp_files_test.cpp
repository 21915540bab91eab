// Temporary files: the directory from TMPDIR, a new empty private file with
// the "eps" prefix, its removal, and failures that write no name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sibling_fixture.h"
#include "temp_files.h"

using namespace siblingtest;

namespace {

// Temporary names are made, inspected and removed on the real file system. The functions under
// test take and return zero-terminated UTF-16, while the checks work on UTF-8 paths, so U16
// converts one way and Narrow the other. Narrow encodes each unit by itself and does not join
// surrogate pairs, so the names used must do without them. The CreateTempFile tests pass a
// directory that ends in a slash, look at the result with stat and then take it away through
// RemoveTempFile.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) {
    uint32_t c = *text;
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string NewDir(const std::string& name) {
  std::string dir = ScratchDir() + "/" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

TEST(TempDirectory, ComesFromTmpDirWithATrailingSeparator) {
  std::string dir = NewDir("tmp-dir");
  struct Case {
    // Separates an unset variable from one set to an empty string; both must lead to /tmp/.
    bool Set;
    std::string TmpDir;
    std::string Expected;
  } cases[] = {
      {true, dir, dir + "/"},
      {true, dir + "/", dir + "/"},
      {false, "", "/tmp/"},
      {true, "", "/tmp/"},
      {true, "/t\xC3\xA9mp", "/t\xC3\xA9mp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Set ? c.TmpDir : "(unset)");
    TmpDir tmp(c.Set ? c.TmpDir.c_str() : nullptr);
    char16_t buffer[TEMP_NAME_CHARS];
    uint32_t length = TempDirectory(TEMP_NAME_CHARS, buffer);
    // The length counts UTF-16 units without the final zero: /témp/ has 6 units, although it takes
    // 7 bytes in UTF-8.
    EXPECT_EQ(U16(c.Expected).size(), length);
    EXPECT_EQ(c.Expected, Narrow(buffer));
  }
}

TEST(TempDirectory, WritesNothingWhenItDoesNotFit) {
  std::string longName(TEMP_NAME_CHARS + 10, 'd');
  longName[0] = '/';
  // For /tmp the result with its added slash is 5 units and needs a sixth for the zero, so a size
  // of 5 is one short. In the malformed case 0xC3 opens a two-byte sequence that the bracket
  // cannot continue.
  struct Case {
    const char* Name;
    std::string TmpDir;
    uint32_t Size;
  } cases[] = {
      {"buffer one short of the zero", "/tmp", 5},
      {"buffer of 0", "/tmp", 0},
      {"directory longer than a name buffer", longName, TEMP_NAME_CHARS},
      {"malformed UTF-8", "/tmp/\xC3(", TEMP_NAME_CHARS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TmpDir tmp(c.TmpDir.c_str());
    char16_t buffer[TEMP_NAME_CHARS];
    // With a filler in each unit, even a lone terminating zero written on failure would be
    // noticed.
    for (char16_t& unit : buffer) unit = u'#';
    EXPECT_EQ(0u, TempDirectory(c.Size, buffer));
    for (char16_t unit : buffer) ASSERT_EQ(u'#', unit);
  }
}

TEST(CreateTempFile, MakesANewEmptyPrivateFileWithThePrefix) {
  std::string dir = NewDir("create") + "/";
  std::u16string directory = U16(dir);
  char16_t first[TEMP_NAME_CHARS], second[TEMP_NAME_CHARS];
  ASSERT_NE(0u, CreateTempFile(directory.c_str(), u"eps", first));
  ASSERT_NE(0u, CreateTempFile(directory.c_str(), u"eps", second));
  std::string a = Narrow(first), b = Narrow(second);
  // The first file still exists when the second is made, so the names have to differ.
  EXPECT_NE(a, b);
  for (const std::string& path : {a, b}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(dir + "eps", path.substr(0, dir.size() + 3));
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777u);
  }
  EXPECT_NE(0, RemoveTempFile(first));
  EXPECT_FALSE(FileExists(a));
  // Removal reports 0 when there is no file, so a caller can tell that nothing was deleted.
  EXPECT_EQ(0, RemoveTempFile(first)) << "a second removal finds nothing";
  EXPECT_NE(0, RemoveTempFile(second));
}

// In a directory others may write to without the sticky bit, a file of ours
// could be swapped for a link before it is reopened by name: there the file
// is made in a private directory of its own (mode 0700), which its removal
// takes along. A sticky shared directory, like /tmp, is used as it is.
TEST(CreateTempFile, AnUnsafeDirectoryGetsAPrivateOneInside) {
  // 0777 and 0770 let others write and have no sticky bit, so they get the nested directory. 01777
  // is sticky and 0755 gives others no write access, so in those the file is made directly.
  for (mode_t mode : {mode_t(0777), mode_t(0770), mode_t(01777), mode_t(0755)}) {
    SCOPED_TRACE(mode);
    std::string dir = NewDir("shared" + std::to_string(mode)) + "/";
    // Set by chmod because the mode passed to mkdir is cut down by the process's umask.
    ASSERT_EQ(0, ::chmod(dir.c_str(), mode));
    bool nested = (mode & 022) != 0 && (mode & 01000) == 0;
    std::u16string directory = U16(dir);
    char16_t name[TEMP_NAME_CHARS];
    ASSERT_NE(0u, CreateTempFile(directory.c_str(), u"eps", name));
    std::string path = Narrow(name);
    std::string parent = path.substr(0, path.rfind('/') + 1);
    // A search with rfind limited to position 0 is a test for a prefix.
    EXPECT_EQ(0u, path.rfind(parent + "eps", 0)) << path;
    if (nested) {
      EXPECT_EQ(0u, parent.rfind(dir + "qveps-", 0)) << path;
      struct stat info;
      ASSERT_EQ(0, ::stat(parent.c_str(), &info));
      EXPECT_EQ(0700u, info.st_mode & 0777u);
    } else {
      EXPECT_EQ(dir, parent);
    }
    EXPECT_NE(0, RemoveTempFile(name));
    // ls -A also lists dot files, so empty output means that the file and, where one was made, the
    // private directory are both gone.
    std::string command = "test -z \"$(ls -A '" + dir + "')\"";
    EXPECT_EQ(0, std::system(command.c_str())) << "something was left in " << dir;
    ::chmod(dir.c_str(), 0755);
  }
}

TEST(CreateTempFile, KeepsANonAsciiDirectory) {
  std::string dir = NewDir("d\xC3\xA9j\xC3\xA0") + "/";
  std::u16string directory = U16(dir);
  char16_t name[TEMP_NAME_CHARS];
  ASSERT_NE(0u, CreateTempFile(directory.c_str(), u"eps", name));
  std::string path = Narrow(name);
  EXPECT_EQ(dir, path.substr(0, dir.size()));
  EXPECT_TRUE(FileExists(path));
  EXPECT_NE(0, RemoveTempFile(name));
}

TEST(CreateTempFile, FailsWithoutCreatingOrWritingAName) {
  std::string missing = ScratchDir() + "/no-such-dir/";
  // The scratch path, /deep/, TEMP_NAME_CHARS - 8 letters and the last slash already fill the name
  // buffer, leaving no room for a file name or the zero.
  std::string deep = NewDir("deep") + "/" + std::string(TEMP_NAME_CHARS - 8, 'x') + "/";
  ::mkdir(deep.c_str(), 0755);  // may fail on a short path limit; the name does not fit either way
  struct Case {
    const char* Name;
    std::string Directory;
  } cases[] = {
      {"directory that does not exist", missing},
      {"name longer than the name buffer", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u16string directory = U16(c.Directory);
    char16_t name[TEMP_NAME_CHARS];
    for (char16_t& unit : name) unit = u'#';
    EXPECT_EQ(0u, CreateTempFile(directory.c_str(), u"eps", name));
    for (char16_t unit : name) ASSERT_EQ(u'#', unit);
  }
  // If the deep directory could not be made, ls prints nothing to standard output and the check
  // still passes.
  std::string command = "test -z \"$(ls -A '" + deep + "' 2>/dev/null)\"";
  EXPECT_EQ(0, std::system(command.c_str())) << "nothing was created";
}

}  // namespace

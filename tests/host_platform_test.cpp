// The hosts' platform layer: private directories made only for this user
// and removed whole without following links out of them, and file names as
// UTF-8 text.
#include <gtest/gtest.h>

#include <string>

#include "paths.h"
#include "temp_dirs.h"
#include "testhost.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(HostPlatform, PrivateDirectoriesAreTheUsersAlone) {
  std::string base = testhost::ScratchDir();
  char made[512];
  ASSERT_TRUE(MakePrivateDirectory(base.c_str(), "qveps-", made, sizeof made));
  struct stat st;
  ASSERT_EQ(0, stat(made, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(0u, std::string(made).find(base + "/qveps-"));
  RemoveTree(made);
  EXPECT_FALSE(Exists(made));
  // A name that does not fit is refused, not cut.
  char small[16];
  EXPECT_FALSE(MakePrivateDirectory(base.c_str(), "qveps-", small, sizeof small));
}

TEST(HostPlatform, RemoveTreeTakesEverythingButFollowsNoLink) {
  std::string base = testhost::ScratchDir();
  char made[512];
  ASSERT_TRUE(MakePrivateDirectory(base.c_str(), "tree-", made, sizeof made));
  std::string root = made, outside = base + "/outside-of-the-tree";
  ::mkdir(outside.c_str(), 0700);
  testhost::WriteFile(outside + "/kept", "kept");
  std::string deep = root;
  for (const char* level : {"/a", "/b", "/c"}) {
    deep += level;
    ASSERT_EQ(0, ::mkdir(deep.c_str(), 0700));
    for (int i = 0; i < 300; ++i) testhost::WriteFile(deep + "/f" + std::to_string(i), "x");
  }
  ASSERT_EQ(0, ::symlink(outside.c_str(), (root + "/link").c_str()));
  RemoveTree(root.c_str());
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(outside + "/kept"));
  RemoveTree(outside.c_str());
}

TEST(HostPlatform, NamesAreUtf8Text) {
  std::u16string wide;
  EXPECT_TRUE(Utf8ToUtf16("caf\xC3\xA9 \xF0\x9F\x98\x80", &wide));
  EXPECT_EQ(u"caf\u00E9 \U0001F600", wide);
  EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", Utf16ToUtf8(wide.c_str(), wide.size()));
  EXPECT_FALSE(Utf8ToUtf16(std::string("a\0b", 3), &wide));
  EXPECT_FALSE(Utf8ToUtf16("\xFF", &wide));
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      Utf16ToUtf8(lone, 3));
  EXPECT_EQ("dir", DirectoryOf("dir/name.eps"));
  EXPECT_EQ(".", DirectoryOf("name.eps"));
  EXPECT_EQ("/", DirectoryOf("/name.eps"));
  EXPECT_EQ("name.eps", BaseName("dir/name.eps"));
  // A backslash is a byte of a name here, a separator only on Windows.
#ifdef _WIN32
  EXPECT_EQ("name.eps", BaseName("dir\\name.eps"));
  EXPECT_EQ("dir", DirectoryOf("dir\\name.eps"));
#else
  EXPECT_EQ("dir\\name.eps", BaseName("dir\\name.eps"));
  EXPECT_EQ(".", DirectoryOf("dir\\name.eps"));
#endif
}

}  // namespace
#endif

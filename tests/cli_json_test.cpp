// `qveps info --json` read by a JSON parser, as scripts read it: every line
// one object of schema 1, for every kind of file and every kind of failure.
#include "cli_runner.h"
#include "testhost.h"

#if !defined(_WIN32) && __has_include(<nlohmann/json.hpp>)
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {
using namespace clitest;
using nlohmann::json;
using testhost::WriteFile;

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    EXPECT_NE(std::string::npos, end) << "a line without its end";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each line through the parser, which throws (failing the test) on a line
// that is no JSON.
std::vector<json> Lines(const Result& r) {
  std::vector<json> lines;
  for (const std::string& line : TextLines(r.Out)) lines.push_back(json::parse(line));
  return lines;
}

std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

const std::set<std::string> kSuccessKeys = {"schema",
                                            "file",
                                            "ok",
                                            "format",
                                            "width",
                                            "height",
                                            "bits_per_pixel",
                                            "color_model",
                                            "image_size",
                                            "compression",
                                            "bounding_box",
                                            "resolution",
                                            "described_from",
                                            "previews",
                                            "source_color_model",
                                            "creator",
                                            "title",
                                            "creation_date",
                                            "for",
                                            "language_level",
                                            "pages",
                                            "document_data",
                                            "warnings"};
const std::set<std::string> kFailureKeys = {"schema", "file", "ok", "error", "status", "error_kind"};

void CheckSuccess(const json& line) {
  EXPECT_EQ(kSuccessKeys, Keys(line)) << line;
  EXPECT_EQ(1, line["schema"]);
  EXPECT_TRUE(line["ok"].get<bool>());
  EXPECT_TRUE(line["format"]["name"].is_string());
  EXPECT_TRUE(line["format"]["code"].is_number_integer());
  for (const char* key : {"width", "height", "bits_per_pixel"}) EXPECT_TRUE(line[key].is_number_integer()) << key;
  EXPECT_TRUE(line["image_size"].is_number_unsigned());
  const std::set<std::string> models = {"bilevel", "grey", "palette", "rgb", "cmyk"};
  EXPECT_EQ(1u, models.count(line["color_model"].get<std::string>()));
  EXPECT_TRUE(line["bounding_box"].is_null() || (line["bounding_box"].is_array() && line["bounding_box"].size() == 4));
  EXPECT_TRUE(line["resolution"].is_null() || (line["resolution"].is_array() && line["resolution"].size() == 2));
  EXPECT_TRUE(line["previews"].is_array());
  EXPECT_TRUE(line["warnings"].is_array());
  for (const char* key : {"creator", "title", "creation_date", "for", "document_data", "source_color_model"})
    EXPECT_TRUE(line[key].is_null() || line[key].is_string()) << key;
  for (const char* key : {"language_level", "pages"})
    EXPECT_TRUE(line[key].is_null() || line[key].is_number_integer()) << key;
}

void CheckFailure(const json& line, const char* status, int code, const char* kind) {
  EXPECT_EQ(kFailureKeys, Keys(line)) << line;
  EXPECT_EQ(kind, line["error_kind"]) << line;
  EXPECT_EQ(1, line["schema"]);
  EXPECT_FALSE(line["ok"].get<bool>());
  EXPECT_FALSE(line["error"].get<std::string>().empty());
  EXPECT_EQ(status, line["status"]["name"]) << line;
  EXPECT_EQ(code, line["status"]["code"]) << line;
}

TEST(CliJson, EveryKindOfFileIsOneObjectOfSchemaOne) {
  std::string dir = Dir();
  std::string raster = SourceDir() + "/samples/picture.eps";
  // A raster header that claims more bytes than 32 bits can count.
  std::string huge = WriteFile(dir + "/huge.eps",
                               "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 99999 99999\n"
                               "/width 99999 def\n/height 99999 def\n/picstr width string def\n"
                               "/dopic {\ngsave\nwidth height 8\n[width 0 0 height neg 0 height]\n"
                               "{currentfile picstr readhexstring pop}\nimage\ngrestore\n} def\n"
                               "99999 99999 scale\ndopic\n00\n");
  std::string binary = WriteFile(dir + "/binary.eps", BinaryEps(Section(100), std::string(50, 't')));
  const std::string proc = " {currentfile picstr readhexstring pop}";
  std::string rgb =
      WriteFile(dir + "/rgb.eps", PlainEps("2 1 8 [2 0 0 -1 0 1]" + proc + " false 3 colorimage", "FF000000FF00"));
  std::string one = WriteFile(dir + "/one.eps", PlainEps("10 2 1 [10 0 0 -2 0 2]" + proc + " image", "A5C0\n0F00"));
  std::string cmyk =
      WriteFile(dir + "/cmyk.eps", PlainEps("2 1 8 [2 0 0 -1 0 1]" + proc + " false 4 colorimage", "FF000000000000FF"));
  std::string plugins = PluginDir("present");
  Result r = Qveps({"info", "--json", "--skip-postscript", "--plugins", plugins, raster, huge, binary, rgb, one, cmyk});
  ASSERT_EQ(0, r.Status) << r.Err;
  std::vector<json> lines = Lines(r);
  ASSERT_EQ(6u, lines.size());
  for (const json& line : lines) CheckSuccess(line);
  EXPECT_EQ(raster, lines[0]["file"]);
  EXPECT_EQ((json{{"name", "EPS raster"}, {"code", 16}}), lines[0]["format"]);
  EXPECT_EQ((json{0, 0, 48, 36}), lines[0]["bounding_box"]);
  EXPECT_EQ((json{96, 96}), lines[0]["resolution"]);
  EXPECT_EQ("raster header", lines[0]["described_from"]);
  EXPECT_EQ(99999, lines[1]["width"]);
  EXPECT_EQ(uint64_t(100000) * 99999, lines[1]["image_size"].get<uint64_t>());
  EXPECT_EQ((json{72, 72}), lines[1]["resolution"]);
  EXPECT_EQ((json{{"name", "EPS TIFF preview"}, {"code", 63}}), lines[2]["format"]);
  EXPECT_EQ((json{"TIFF"}), lines[2]["previews"]);
  EXPECT_EQ("TIFF preview", lines[2]["described_from"]);
  EXPECT_EQ("rgb", lines[3]["color_model"]);
  EXPECT_EQ("bilevel", lines[4]["color_model"]);
  EXPECT_EQ("cmyk", lines[5]["color_model"]);
  EXPECT_TRUE(lines[3]["bounding_box"].is_null());
}

TEST(CliJson, EveryKindOfFailureIsOneObjectWithItsStatus) {
  std::string dir = Dir();
  std::string notes = WriteFile(dir + "/notes.eps", "just some notes, long enough for thirty bytes\n");
  std::string cut = WriteFile(dir + "/cut.eps", BinaryEps(Section(100), "").substr(0, 20));
  std::string odd = WriteFile(dir + "/odd\"\\\t.eps", "%!PS-Adobe-3.0 EPSF-3.0\n");
  std::string vector = WriteFile(dir + "/vector.eps",
                                 "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                 "0 0 moveto 10 10 lineto stroke\n");
  Result r = Qveps({"info", "--json", "--skip-postscript", notes, dir + "/absent.eps", dir, cut, odd, vector});
  EXPECT_EQ(1, r.Status);
  std::vector<json> lines = Lines(r);
  ASSERT_EQ(6u, lines.size());
  CheckFailure(lines[0], "failure", 0, "not_eps");
  EXPECT_EQ(notes, lines[0]["file"]);
  CheckFailure(lines[1], "file_open", -10, "unreadable");
  CheckFailure(lines[2], "file_open", -10, "unreadable");
  EXPECT_EQ("is a directory", lines[2]["error"]);
  CheckFailure(lines[3], "failure", 0, "damaged");
  EXPECT_EQ("its binary EPS header is cut short", lines[3]["error"]);
  // A quote, a backslash and a tab come back as they were.
  CheckFailure(lines[4], "failure", 0, "not_eps");
  EXPECT_EQ(odd, lines[4]["file"]);
  CheckFailure(lines[5], "failure", 0, "needs_interpreter");
  EXPECT_NE(std::string::npos, lines[5]["error"].get<std::string>().find("--skip-postscript"));
}

// A name that is not UTF-8 keeps every byte, as the lone surrogates
// U+DC80..U+DCFF that Python's surrogateescape reads: os.fsencode gives the
// bytes back.
// What the header defers to the trailer is read there, whatever the
// program holds between them.
TEST(CliJson, CommentsDeferredToALargeFilesTrailerAreRead) {
  if (!RealSibling("qvpdf.so") || !HaveCommand("gs")) GTEST_SKIP() << "no Ghostscript to describe PostScript with";
  std::string program =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%Pages: (atend)\n"
      "%%Title: (atend)\n%%DocumentData: (atend)\n%%EndComments\n";
  for (int i = 0; i < 3000; ++i) program += "% a line of the program's own, to pass the first stretch read\n";
  program += "showpage\n%%Trailer\n%%Pages: 1\n%%Title: (at the end)\n%%DocumentData: Clean7bit\n%%EOF\n";
  ASSERT_GT(program.size(), 150000u);
  std::string file = WriteFile(Dir() + "/long.eps", program);
  Result r = Qveps({"info", "--json", file});
  EXPECT_NE(std::string::npos, r.Out.find("\"title\":\"at the end\"")) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("\"pages\":1,")) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("\"document_data\":\"Clean7Bit\"")) << r.Out;
}

TEST(CliJson, NamesThatAreNotUtf8KeepTheirBytes) {
  std::string latin = WriteFile(Dir() + "/caf\xE9 cr\xE8me.eps", "not an EPS file, but thirty bytes or more\n");
  Result r = Qveps({"info", "--json", latin});
  std::vector<std::string> lines = TextLines(r.Out);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("/caf\\udce9 cr\\udce8me.eps\",\"ok\":false,")) << lines[0];
  if (!HaveCommand("python3")) GTEST_SKIP() << "no python3 to read the line back with";
  std::string script = WriteFile(Dir() + "/check.py",
                                 "import json, os, sys\n"
                                 "line = json.loads(open(sys.argv[1], encoding='utf-8').read())\n"
                                 "sys.exit(0 if os.fsencode(line['file']) == os.fsencode(sys.argv[2]) else 1)\n");
  std::string saved = WriteFile(Dir() + "/line.json", lines[0]);
  EXPECT_EQ(0, std::system(("python3 " + Quote(script) + " " + Quote(saved) + " " + Quote(latin)).c_str()));
}

}  // namespace
#endif

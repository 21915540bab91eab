// The tables every surface is made from, held against what reads them: each
// error and warning kind, option, kind of file and JSON key the library
// names is documented and reachable from the program's command line, and
// the docs name none the library lacks. A row added in one place and not
// the others fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "libqveps_support.h"
#include "qveps.h"
#include "testhost.h"

namespace {

std::string Doc(const char* name) { return testhost::ReadFile(testhost::SourceDir() + "/docs/" + name); }

// The words between backticks on the line of a table whose first cell is
// `key`.
std::set<std::string> Quoted(const std::string& text) {
  std::set<std::string> words;
  for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
    size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    words.insert(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return words;
}

std::string RowOf(const std::string& doc, const std::string& key) {
  size_t at = doc.find("\n| `" + key + "`");
  if (at == std::string::npos) return "";
  return doc.substr(at + 1, doc.find('\n', at + 1) - at - 1);
}

std::vector<qveps_option_info> Options() {
  std::vector<qveps_option_info> rows;
  for (size_t i = 0; i < qveps_option_count(); ++i) {
    qveps_option_info row;
    row.size = sizeof row;
    EXPECT_EQ(QVEPS_OK, qveps_option_at(i, &row));
    rows.push_back(row);
  }
  return rows;
}

std::vector<qveps_format_info> Formats() {
  std::vector<qveps_format_info> rows;
  for (size_t i = 0; i < qveps_format_count(); ++i) {
    qveps_format_info row;
    row.size = sizeof row;
    EXPECT_EQ(QVEPS_OK, qveps_format_at(i, &row));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

TEST(Tables, KindsAreNumberedOnceAndDocumented) {
  std::string json = Doc("json.md");
  std::set<std::string> documented = Quoted(RowOf(json, "error_kind")), names;
  EXPECT_STREQ("", qveps_error_kind_name(QVEPS_ERROR_NONE));
  for (int kind = QVEPS_ERROR_NONE + 1; qveps_error_kind_name(kind) != nullptr; ++kind) {
    std::string name = qveps_error_kind_name(kind);
    EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
    EXPECT_EQ(1u, documented.count(name)) << "docs/json.md's error_kind lacks " << name;
    EXPECT_LE(kind, QVEPS_ERROR_USAGE);
  }
  for (const std::string& word : documented) {
    if (word == "error_kind" || word.rfind("--", 0) == 0) continue;  // the key, and options named on the way
    EXPECT_EQ(1u, names.count(word)) << "docs/json.md names an error kind the library lacks: " << word;
  }
  std::set<std::string> warned = Quoted(RowOf(json, "warnings")), warnings;
  EXPECT_EQ(nullptr, qveps_warning_kind_name(0));
  for (int kind = 1; qveps_warning_kind_name(kind) != nullptr; ++kind) {
    std::string name = qveps_warning_kind_name(kind);
    EXPECT_TRUE(warnings.insert(name).second) << name;
    EXPECT_EQ(1u, warned.count(name)) << "docs/json.md's warnings lack " << name;
  }
  EXPECT_EQ(size_t(QVEPS_WARNING_ACTIONS_DROPPED), warnings.size());
}

// The manual's table of options holds every row of the library's, and no
// other; each request option takes a value of its own kind, each program
// option is refused by a request.
TEST(Tables, EveryOptionIsDocumentedAndTakenByARequest) {
  std::string manual = Doc("manual.md");
  size_t start = manual.find("| option | what it does |"), end = manual.find("\n\n", start);
  ASSERT_NE(std::string::npos, start) << "docs/manual.md has no table of options";
  std::string table = manual.substr(start, end - start);
  std::set<std::string> documented, names;
  for (const std::string& word : Quoted(table)) {
    if (word.rfind("--", 0) == 0) documented.insert(Split(word.substr(2))[0]);
  }
  qveps_request* request = qveps_request_new();
  for (const qveps_option_info& row : Options()) {
    SCOPED_TRACE(row.name);
    names.insert(row.name);
    EXPECT_EQ(1u, documented.count(row.name)) << "docs/manual.md's options lack --" << row.name;
    EXPECT_GT(std::strlen(row.help), 5u);
    // A default is one the option takes, and the help says it.
    if (row.default_value[0] != 0) {
      EXPECT_EQ(QVEPS_OK, qveps_request_set(request, row.name, row.default_value)) << qveps_request_error(request);
      EXPECT_NE(nullptr, std::strstr(row.help, row.default_value)) << row.help;
    }
    int status = qveps_request_set(request, row.name, "");
    if (row.program) {
      EXPECT_EQ(QVEPS_EINVAL, status);
      EXPECT_NE(nullptr, std::strstr(qveps_request_error(request), "an option of the qveps program"));
    } else if (row.value[0] == 0) {
      EXPECT_EQ(QVEPS_OK, status) << qveps_request_error(request);
      EXPECT_STREQ("", qveps_request_value(request, row.name));
    } else {
      EXPECT_EQ(QVEPS_EINVAL, status);
      EXPECT_EQ(0u, std::string(qveps_request_error(request)).rfind(std::string(row.name) + " needs a value", 0));
    }
  }
  qveps_request_free(request);
  for (const std::string& name : documented)
    EXPECT_EQ(1u, names.count(name)) << "docs/manual.md documents --" << name << ", which the library lacks";
}

// Every kind written is named in the manual by each of its names, every
// extension read or written there too.
TEST(Tables, EveryKindOfFileIsDocumented) {
  std::string manual = Doc("manual.md");
  std::set<std::string> quoted = Quoted(manual);
  for (const qveps_format_info& format : Formats()) {
    SCOPED_TRACE(format.label);
    if ((format.roles & QVEPS_FORMAT_WRITTEN) != 0) {
      for (const std::string& name : Split(format.names))
        EXPECT_EQ(1u, quoted.count(name)) << "docs/manual.md does not name the kind " << name;
    }
    for (const std::string& extension : Split(format.extensions))
      EXPECT_NE(std::string::npos, manual.find(extension)) << "docs/manual.md does not name " << extension;
    if ((format.roles & QVEPS_FORMAT_WRITTEN) != 0) {
      std::string first = Split(format.names)[0];
      const char* kind = qveps_batch_kind("x.eps", first.c_str());
      EXPECT_EQ(first, kind != nullptr ? kind : "");
    }
  }
}

// The keys of a file's facts, as the library makes them, are those
// docs/json.md names.
TEST(Tables, EveryJsonKeyIsDocumented) {
  std::string json = Doc("json.md");
  libqvepstest::Ctx ctx;
  ASSERT_EQ(QVEPS_OK, qveps_open_file(ctx.C, libqvepstest::Sample().c_str()));
  const char* facts = qveps_describe_json(ctx.C);
  ASSERT_NE(nullptr, facts) << qveps_last_error(ctx.C);
  std::string text = facts;
  int depth = 0;
  size_t keys = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c != '"' || depth != 1 || (text[at - 1] != '{' && text[at - 1] != ',')) continue;
    size_t end = text.find('"', at + 1);
    std::string key = text.substr(at + 1, end - at - 1);
    ++keys;
    EXPECT_NE(std::string::npos, json.find("`" + key + "`")) << "docs/json.md does not document " << key;
    at = text.find(':', end);
  }
  EXPECT_GE(keys, 19u);
}

#ifndef _WIN32
// The program takes every option of the table by its name, and its help
// names each.
TEST(Tables, TheProgramTakesEveryOption) {
  clitest::Result help = clitest::Qveps({"--help"});
  for (const qveps_option_info& row : Options()) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(std::string::npos, help.Out.find(std::string("--") + row.name + (row.value[0] ? " " : "")));
    if (row.short_name != 0) {
      EXPECT_NE(std::string::npos, help.Out.find(std::string("-") + row.short_name + ", --" + row.name));
    }
    if (row.program) continue;
    std::vector<std::string> args = {"info", std::string("--") + row.name};
    if (row.value[0] != 0) args.push_back("?");
    args.push_back(clitest::Dir() + "/absent.eps");
    clitest::Result r = clitest::Qveps(args);
    EXPECT_EQ(std::string::npos, r.Err.find("unknown option")) << r.Err;
  }
}
#endif

}  // namespace

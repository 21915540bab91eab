// What the EPS writer's suites share: source pictures of every sample model,
// files written from them, Ghostscript's rendering of a file read back in
// the source's own layout, and a small reader of DSC comments.
#ifndef QVEPS_TESTS_EPS_WRITER_SUPPORT_H
#define QVEPS_TESTS_EPS_WRITER_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "eps_writer.h"
#include "testhost.h"

namespace epstest {

using qveps::EpsPreview;
using qveps::SampleModel;
using qveps::WritePicture;
using qveps::WriteSettings;

inline uint32_t Components(SampleModel m) { return m == SampleModel::Rgb ? 3 : m == SampleModel::Cmyk ? 4 : 1; }
inline size_t RowBytes(SampleModel m, int width) {
  return m == SampleModel::Bilevel ? (size_t(width) + 7) / 8 : size_t(width) * Components(m);
}
inline const char* ModelName(SampleModel m) {
  return m == SampleModel::Bilevel ? "Bilevel"
         : m == SampleModel::Grey  ? "Grey"
         : m == SampleModel::Rgb   ? "Rgb"
                                   : "Cmyk";
}

// A picture with structure and noise in every channel, rows padded past
// their bytes (with bytes that must never be read as samples).
struct Source {
  std::vector<uint8_t> Bytes;
  WritePicture Picture;
};

inline Source MakeSource(SampleModel model, int width, int height, double xDensity, double yDensity,
                         uint32_t seed = 1) {
  Source s;
  size_t rowBytes = RowBytes(model, width), stride = rowBytes + 3;
  s.Bytes.assign(stride * size_t(height), 0xA5);
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      s.Bytes[size_t(y) * stride + i] = uint8_t((i * 5 + size_t(y) * 3) + ((seed >> 16) & 0x1F));
    }
  s.Picture.Width = width;
  s.Picture.Height = height;
  s.Picture.Model = model;
  s.Picture.Pixels = s.Bytes.data();
  s.Picture.Stride = stride;
  s.Picture.XDensity = xDensity;
  s.Picture.YDensity = yDensity;
  return s;
}

// The rows as a reader should give them back: tight, pad bits cleared.
inline std::vector<uint8_t> ExpectedRows(const WritePicture& p) {
  size_t rowBytes = RowBytes(p.Model, p.Width);
  std::vector<uint8_t> rows;
  for (int y = 0; y < p.Height; ++y)
    rows.insert(rows.end(), p.Pixels + size_t(y) * p.Stride, p.Pixels + size_t(y) * p.Stride + rowBytes);
  uint32_t spare =
      uint32_t(rowBytes * 8 - size_t(p.Width) * Components(p.Model) * (p.Model == SampleModel::Bilevel ? 1 : 8));
  if (spare > 0)
    for (int y = 0; y < p.Height; ++y) rows[size_t(y) * rowBytes + rowBytes - 1] &= uint8_t(0xFF << spare);
  return rows;
}

inline WriteSettings Settings(int level, EpsPreview preview) {
  WriteSettings s;
  s.Level = level;
  s.Preview = preview;
  s.Title = "writer suite";
  s.Version = "9.8.7";
  return s;
}

// Writes the file; "" on success, else the writer's words.
inline std::string WriteFile(const WritePicture& p, const WriteSettings& s, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return "cannot create " + path;
  std::string error;
  bool ok = qveps::WriteEps(p, s, out, &error);
  if (std::fclose(out) != 0 && ok) return "close failed";
  return ok ? "" : (error.empty() ? "failed without words" : error);
}

inline std::string ReadAll(const std::string& path) { return testhost::ReadFile(path); }

// A directory of the running test's own; parameterised names hold a '/'.
inline std::string CaseDir() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  std::string dir = testhost::ScratchDir() + "/" + name;
  std::system(("mkdir -p " + clitest::Quote(dir)).c_str());
  return dir;
}

// The built qveps with these arguments; its standard output, or "" when it
// failed (*status says how).
inline std::string RunQveps(const std::vector<std::string>& args, int* status) {
  std::string dir = CaseDir(), command = clitest::Quote(clitest::Program());
  for (const std::string& arg : args) command += " " + clitest::Quote(arg);
  command += " >" + clitest::Quote(dir + "/.stdout") + " 2>/dev/null </dev/null";
  int raw = std::system(command.c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return *status == 0 ? ReadAll(dir + "/.stdout") : "";
}

// The PostScript section of a file: all of a plain one.
inline std::string PostScriptOf(const std::string& file) {
  if (file.size() < 30 || uint8_t(file[0]) != 0xC5) return file;
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 | uint32_t(uint8_t(file[at + 2])) << 16 |
           uint32_t(uint8_t(file[at + 3])) << 24;
  };
  return file.substr(word(4), word(8));
}

// -- Ghostscript

struct Rendered {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rows;  // in the source model's layout
};

// P4, P6 and P7 (PAM) headers: the values after the magic, up to the data.
inline bool ReadNetpbm(const std::string& data, std::string* magic, std::map<std::string, long>* fields, size_t* at) {
  *magic = data.substr(0, 2);
  if (*magic == "P7") {
    size_t end = data.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    std::string header = data.substr(3, end - 3);
    char key[32];
    long value;
    for (size_t p = 0; p < header.size(); p = header.find('\n', p) + 1) {
      if (std::sscanf(header.c_str() + p, "%31s %ld", key, &value) == 2) (*fields)[key] = value;
      if (header.find('\n', p) == std::string::npos) break;
    }
    *at = end + 7;
    return true;
  }
  std::vector<long> numbers;
  size_t p = 2, wanted = *magic == "P4" ? 2 : 3;
  while (numbers.size() < wanted && p < data.size()) {
    if (data[p] == '#')
      p = data.find('\n', p);
    else if (std::isspace(uint8_t(data[p])))
      ++p;
    else
      numbers.push_back(std::strtol(data.c_str() + p, nullptr, 10)), p = data.find_first_not_of("0123456789", p);
  }
  if (numbers.size() < wanted) return false;
  (*fields)["WIDTH"] = numbers[0];
  (*fields)["HEIGHT"] = numbers[1];
  *at = p + 1;
  return true;
}

// The file rendered at the picture's density, in the source model's
// layout: PBM's 1 (black) inverted, grey from one of RGB's equal channels,
// CMYK from Ghostscript's CMYK device.
inline bool Render(const std::string& eps, SampleModel model, double xDensity, double yDensity, Rendered* r) {
  const char* device = model == SampleModel::Bilevel ? "pbmraw" : model == SampleModel::Cmyk ? "pamcmyk32" : "ppmraw";
  std::string out = eps + ".render";
  char resolution[64];
  std::snprintf(resolution, sizeof resolution, "-r%gx%g", xDensity, yDensity);
  std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -dNOINTERPOLATE " + std::string(resolution) +
                        " -sDEVICE=" + device + " -sOutputFile=" + clitest::Quote(out) + " " + clitest::Quote(eps) +
                        " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  std::string data = ReadAll(out), magic;
  std::map<std::string, long> fields;
  size_t at = 0;
  if (!ReadNetpbm(data, &magic, &fields, &at)) return false;
  r->Width = int(fields["WIDTH"]);
  r->Height = int(fields["HEIGHT"]);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data()) + at;
  size_t count = data.size() - at;
  if (model == SampleModel::Grey) {
    for (size_t i = 0; i < count; i += 3) r->Rows.push_back(bytes[i]);
  } else {
    r->Rows.assign(bytes, bytes + count);
    if (model == SampleModel::Bilevel)
      for (uint8_t& b : r->Rows) b = uint8_t(~b);
  }
  if (model == SampleModel::Bilevel) {  // the pad bits, as ExpectedRows clears them
    size_t rowBytes = RowBytes(model, r->Width);
    uint32_t spare = uint32_t(rowBytes * 8 - size_t(r->Width));
    for (size_t y = 0; spare > 0 && y < size_t(r->Height) && (y + 1) * rowBytes <= r->Rows.size(); ++y)
      r->Rows[y * rowBytes + rowBytes - 1] &= uint8_t(0xFF << spare);
  }
  return true;
}

// -- DSC

struct Dsc {
  std::vector<std::string> Lines;
  std::map<std::string, std::string> Header;  // "%%Name:" to its value, the first of each, up to %%EndComments
  bool Has(const std::string& key) const { return Header.count(key) > 0; }
  std::string Get(const std::string& key) const { return Has(key) ? Header.at(key) : ""; }
};

inline Dsc ParseDsc(const std::string& postscript) {
  Dsc d;
  for (size_t at = 0; at < postscript.size();) {
    size_t end = postscript.find('\n', at);
    if (end == std::string::npos) end = postscript.size();
    d.Lines.push_back(postscript.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& line : d.Lines) {
    if (line == "%%EndComments") break;
    size_t colon = line.find(':');
    if (line.compare(0, 2, "%%") == 0 && colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      d.Header.emplace(line.substr(0, colon + 1), value);
    }
  }
  return d;
}

inline std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  const char* p = text.c_str();
  for (char* end = nullptr;; p = end) {
    double v = std::strtod(p, &end);
    if (end == p) break;
    numbers.push_back(v);
  }
  return numbers;
}

}  // namespace epstest

#endif

// Pictures for the picture-format suites.
#include "picture_files.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "cli_runner.h"
#include "testhost.h"

namespace picturetest {
namespace {

int DepthOf(const std::string& type) {
  std::string base = type.substr(0, type.find("_ALPHA"));
  int colours = base == "RGB" ? 3 : base == "CMYK" ? 4 : 1;
  return colours + (type.find("_ALPHA") != std::string::npos ? 1 : 0);
}

bool HasAlpha(const std::string& type) { return type.find("_ALPHA") != std::string::npos; }

// A header number of P4/P5/P6: blanks and comments before it.
uint32_t HeaderNumber(const std::string& data, size_t* at) {
  while (*at < data.size() && (std::isspace(static_cast<unsigned char>(data[*at])) || data[*at] == '#')) {
    if (data[*at] == '#')
      while (*at < data.size() && data[*at] != '\n') ++*at;
    else
      ++*at;
  }
  uint32_t value = 0;
  while (*at < data.size() && std::isdigit(static_cast<unsigned char>(data[*at])))
    value = value * 10 + (data[(*at)++] - '0');
  return value;
}

// The P7 header's fields up to ENDHDR; the offset of the samples.
size_t ReadPamHeader(const std::string& data, Map* map) {
  std::istringstream lines(data);
  std::string line;
  size_t at = 0;
  while (std::getline(lines, line)) {
    at += line.size() + 1;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "ENDHDR") return at;
    if (key == "WIDTH") words >> map->Width;
    if (key == "HEIGHT") words >> map->Height;
    if (key == "DEPTH") words >> map->Depth;
    if (key == "MAXVAL") words >> map->MaxVal;
    if (key == "TUPLTYPE") words >> map->TupleType;
  }
  return std::string::npos;
}

void ReadSamples(const std::string& data, size_t at, Map* map) {
  size_t count = size_t(map->Width) * map->Height * map->Depth, bytes = map->MaxVal > 255 ? 2 : 1;
  if (at == std::string::npos || data.size() < at + count * bytes) {
    map->Depth = 0;
    return;
  }
  map->Samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    map->Samples[i] =
        bytes == 1 ? uint8_t(data[at + i]) : uint32_t(uint8_t(data[at + 2 * i])) << 8 | uint8_t(data[at + 2 * i + 1]);
}
}  // namespace

Map Source(int width, int height, const std::string& tupleType, uint32_t maxVal, Texture texture) {
  Map map;
  map.Width = width;
  map.Height = height;
  map.TupleType = tupleType;
  map.Depth = DepthOf(tupleType);
  map.MaxVal = tupleType.rfind("BLACKANDWHITE", 0) == 0 ? 1 : maxVal;
  bool alpha = HasAlpha(tupleType);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < map.Depth; ++c) {
        uint32_t v = texture == SMOOTH ? uint32_t((20 + c * 15 + x * 120 / width + y * 60 / height) * 257 + x * y % 200)
                     : texture == DRAWN ? uint32_t(((x / 16 + y / 8 + c) % 4) * 80 * 257)
                                        : uint32_t((x * 37 + y * 91 + c * 53) * 257 + x * y * 13 + c * 7);
        if (alpha && c == map.Depth - 1) v = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 65535 : v;
        v &= 0xFFFF;
        map.Samples.push_back(map.MaxVal == 1 ? ((x / 3 + y) & 1) : map.MaxVal == 255 ? v >> 8 : v);
        if (map.MaxVal == 1 && alpha && c == map.Depth - 1) map.Samples.back() = (x + y) % 3 == 0 ? 0 : 1;
      }
  return map;
}

std::string MapBytes(const Map& map, bool plain) {
  std::string out;
  bool bits = map.TupleType == "BLACKANDWHITE";
  if (plain && bits) {
    out = "P4\n" + std::to_string(map.Width) + " " + std::to_string(map.Height) + "\n";
    for (int y = 0; y < map.Height; ++y)
      for (int x = 0; x < map.Width; x += 8) {
        int byte = 0;
        for (int b = 0; b < 8; ++b)
          if (x + b < map.Width && map.Samples[size_t(y) * map.Width + x + b] == 0) byte |= 0x80 >> b;
        out += char(byte);
      }
    return out;
  }
  if (plain && (map.TupleType == "GRAYSCALE" || map.TupleType == "RGB"))
    out = std::string(map.Depth == 1 ? "P5\n" : "P6\n") + std::to_string(map.Width) + " " + std::to_string(map.Height) +
          "\n" + std::to_string(map.MaxVal) + "\n";
  else
    out = "P7\nWIDTH " + std::to_string(map.Width) + "\nHEIGHT " + std::to_string(map.Height) + "\nDEPTH " +
          std::to_string(map.Depth) + "\nMAXVAL " + std::to_string(map.MaxVal) + "\nTUPLTYPE " + map.TupleType +
          "\nENDHDR\n";
  for (uint32_t v : map.Samples) {
    if (map.MaxVal > 255) out += char(v >> 8);
    out += char(v & 0xFF);
  }
  return out;
}

Map ReadMap(const std::string& path) {
  std::string data = testhost::ReadFile(path);
  Map map;
  if (data.size() < 3 || data[0] != 'P') return map;
  if (data[1] == '7') {
    ReadSamples(data, ReadPamHeader(data, &map), &map);
    return map;
  }
  size_t at = 2;
  map.Width = int(HeaderNumber(data, &at));
  map.Height = int(HeaderNumber(data, &at));
  if (data[1] == '4') {
    map.TupleType = "BLACKANDWHITE";
    map.Depth = 1;
    map.MaxVal = 1;
    size_t stride = (size_t(map.Width) + 7) / 8;
    ++at;
    if (data.size() < at + stride * map.Height) return Map();
    for (int y = 0; y < map.Height; ++y)
      for (int x = 0; x < map.Width; ++x)
        map.Samples.push_back((uint8_t(data[at + y * stride + x / 8]) >> (7 - x % 8)) & 1 ? 0 : 1);
    return map;
  }
  if (data[1] != '5' && data[1] != '6') return Map();
  map.MaxVal = HeaderNumber(data, &at);
  map.Depth = data[1] == '6' ? 3 : 1;
  map.TupleType = data[1] == '6' ? "RGB" : "GRAYSCALE";
  ReadSamples(data, at + 1, &map);
  return map;
}

Map EightBits(const Map& map) {
  Map out = map;
  out.MaxVal = 255;
  for (uint32_t& v : out.Samples) v = map.MaxVal == 255 ? v : (v * 255 + map.MaxVal / 2) / map.MaxVal;
  return out;
}

Map OnWhite(const Map& source) {
  Map map = EightBits(source);
  if (!HasAlpha(map.TupleType)) return map;
  Map out = map;
  out.TupleType = map.TupleType.substr(0, map.TupleType.find("_ALPHA"));
  out.Depth = map.Depth - 1;
  out.Samples.clear();
  for (size_t i = 0; i < map.Samples.size(); i += map.Depth) {
    uint32_t alpha = map.Samples[i + map.Depth - 1];
    for (int c = 0; c + 1 < map.Depth; ++c)
      out.Samples.push_back((map.Samples[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return out;
}

namespace {
Map WithoutOpaqueAlpha(const Map& map) {
  if (!HasAlpha(map.TupleType)) return map;
  Map out = map;
  out.Depth = map.Depth - 1;
  out.TupleType = map.TupleType.substr(0, map.TupleType.find("_ALPHA"));
  out.Samples.clear();
  for (size_t i = 0; i < map.Samples.size(); i += map.Depth) {
    if (map.Samples[i + map.Depth - 1] != map.MaxVal) return map;
    out.Samples.insert(out.Samples.end(), map.Samples.begin() + i, map.Samples.begin() + i + map.Depth - 1);
  }
  return out;
}
}  // namespace

int MostDifference(const Map& first, const Map& second) {
  Map a = first.Depth == second.Depth + 1 ? WithoutOpaqueAlpha(first) : first;
  Map b = second.Depth == first.Depth + 1 ? WithoutOpaqueAlpha(second) : second;
  if (a.Width != b.Width || a.Height != b.Height || a.Depth != b.Depth || a.Samples.size() != b.Samples.size())
    return -1;
  int most = 0;
  for (size_t i = 0; i < a.Samples.size(); ++i) most = std::max(most, std::abs(int(a.Samples[i]) - int(b.Samples[i])));
  return most;
}

double MeanDifference(const Map& first, const Map& second) {
  Map a = first.Depth == second.Depth + 1 ? WithoutOpaqueAlpha(first) : first;
  Map b = second.Depth == first.Depth + 1 ? WithoutOpaqueAlpha(second) : second;
  if (MostDifference(a, b) < 0 || a.Samples.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.Samples.size(); ++i) sum += std::abs(int(a.Samples[i]) - int(b.Samples[i]));
  return sum / double(a.Samples.size());
}

std::string Describe(const Map& map) {
  return std::to_string(map.Width) + " x " + std::to_string(map.Height) + " x " + std::to_string(map.Depth) +
         ", MAXVAL " + std::to_string(map.MaxVal) + ", " + map.TupleType;
}

int Sh(const std::string& command, std::string* out) {
  std::string captured = clitest::Dir() + "/.sh-out";
  int raw = std::system(("(" + command + ") >" + clitest::Quote(captured) + " 2>/dev/null </dev/null").c_str());
  if (out != nullptr) *out = testhost::ReadFile(captured);
  std::remove(captured.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool Ran(const std::string& name, const std::string& command) {
  if (Sh(command) == 0) return true;
  ADD_FAILURE() << name << ": " << command << " failed";
  return false;
}

std::string Missing(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools)
    if (!clitest::HaveCommand(tool)) return tool;
  return "";
}

void WriteSource(const std::string& base, const Map& source) {
  testhost::WriteFile(base + ".src.pam", MapBytes(source));
  testhost::WriteFile(base + ".src.pnm", MapBytes(source, true));
}

std::string Filled(std::string command, const std::string& base) {
  const char* names[] = {"{pam}", "{pnm}", "{out}", "{ref}"};
  const std::string paths[] = {base + ".src.pam", base + ".src.pnm", base + ".made", base + ".ref"};
  for (int i = 0; i < 4; ++i)
    for (size_t at = command.find(names[i]); at != std::string::npos; at = command.find(names[i]))
      command.replace(at, std::strlen(names[i]), clitest::Quote(paths[i]));
  return command;
}

bool Unchecked(const std::string& name, const std::vector<std::string>& tools, const std::string& kind,
               std::vector<std::string>* unchecked) {
  std::string missing = Missing(tools);
  if (missing.empty() && Built(kind)) return false;
  unchecked->push_back(name + (missing.empty() ? " (qveps built without it)" : " (no " + missing + ")"));
  return true;
}

void ReportUnchecked(const std::vector<std::string>& unchecked, size_t cases) {
  std::string list;
  for (const std::string& name : unchecked) list += (list.empty() ? "" : ", ") + name;
  if (unchecked.size() >= cases) GTEST_SKIP() << "not checked: " << list;
  if (!list.empty()) std::printf("not checked: %s\n", list.c_str());
}

bool Built(const std::string& extension) {
  static std::map<std::string, bool> known;
  auto found = known.find(extension);
  if (found != known.end()) return found->second;
  std::string pgm = testhost::WriteFile(clitest::Dir() + "/.probe.pgm", "P5\n1 1\n255\n\x80");
  clitest::Result r = clitest::Qveps({"convert", pgm, clitest::Dir() + "/.probe." + extension});
  return known[extension] = r.Err.find("was built without") == std::string::npos;
}

}  // namespace picturetest
#endif

// The command line, read from the library's one table of options: the
// program's own (commands, batches, messages) are taken here, every other
// goes into the request as it was written, for the library to read.
#include "options.h"

#include <cstring>

namespace {

const uint64_t kMaxJobs = 256;
const size_t kHelpColumn = 26, kHelpWidth = 80;

qveps_option_info Row(size_t index) {
  qveps_option_info row;
  row.size = sizeof row;
  qveps_option_at(index, &row);
  return row;
}

bool FindRow(const std::string& name, char letter, qveps_option_info* found) {
  for (size_t i = 0; i < qveps_option_count(); ++i) {
    qveps_option_info row = Row(i);
    if ((letter != 0 && row.short_name == letter) || (letter == 0 && name == row.name)) {
      *found = row;
      return true;
    }
  }
  return false;
}

// "a b c" as words over lines of kHelpWidth, each after kHelpColumn blanks
// but the first, which goes after `lead`.
std::string Wrapped(const std::string& lead, const std::string& text) {
  std::string out = lead, line;
  bool first = true;
  auto flush = [&] {
    if (first && lead.size() >= kHelpColumn) out += "\n";
    if (!first || lead.size() >= kHelpColumn) out += std::string(kHelpColumn, ' ');
    if (first && lead.size() < kHelpColumn) out += std::string(kHelpColumn - lead.size(), ' ');
    out += line + "\n";
    line.clear();
    first = false;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && kHelpColumn + line.size() + 1 + word.size() > kHelpWidth) flush();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) flush();
  return out;
}

// The extensions of the kinds of the roles, as help lists them: ".png .pgm".
std::string Extensions(unsigned roles, unsigned without) {
  std::string list;
  for (size_t i = 0; i < qveps_format_count(); ++i) {
    qveps_format_info format;
    format.size = sizeof format;
    qveps_format_at(i, &format);
    if ((format.roles & roles) != roles || (format.roles & without) != 0) continue;
    std::string extensions = format.extensions;
    // The first of EPS's extensions is the one outputs are known by.
    if ((format.roles & QVEPS_FORMAT_PICTURE) == 0) extensions = extensions.substr(0, extensions.find(' '));
    list += (list.empty() ? "" : " ") + extensions;
  }
  return list;
}

std::string OptionLines() {
  std::string lines;
  for (size_t i = 0; i < qveps_option_count(); ++i) {
    qveps_option_info row = Row(i);
    std::string forms = row.short_name != 0 ? std::string("-") + row.short_name + ", --" : "--";
    forms += row.name;
    if (row.value[0] != 0) forms += std::string(" ") + row.value;
    lines += Wrapped("  " + forms, row.help);
  }
  return lines;
}

// Each program option's handler takes its value ("" for a switch) and
// returns "" or the usage error.
std::string TakeProgramOption(const std::string& name, const std::string& value, Options* o) {
  if (name == "help") o->Help = true;
  if (name == "version") o->Version = true;
  if (name == "json") o->Json = true;
  if (name == "verbose") o->Verbose = true;
  if (name == "quiet") o->Quiet = true;
  if (name == "output-dir") {
    o->OutputDirectory = value;
    if (value.empty()) return "--output-dir needs a directory";
  }
  if (name == "jobs") {
    uint64_t n = 0;
    bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) n = std::strtoull(value.c_str(), nullptr, 10);
    if (n < 1 || n > kMaxJobs) return "--jobs takes a count from 1 to " + std::to_string(kMaxJobs);
    o->Jobs = uint32_t(n);
  }
  return "";
}

// One option as written: "--name", "--name=value", "-x" or "-xvalue".
struct Written {
  bool Known;
  qveps_option_info Row;
  bool HasValue;
  std::string Value;
  std::string Shown;  // the name as written, for messages
};

Written ReadWritten(const std::string& arg) {
  Written w;
  w.HasValue = false;
  if (arg[1] == '-') {
    size_t equals = arg.find('=');
    w.Known = FindRow(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2), 0, &w.Row);
    w.HasValue = equals != std::string::npos;
    if (w.HasValue) w.Value = arg.substr(equals + 1);
    w.Shown = arg.substr(0, equals);
  } else {
    w.Known = FindRow("", arg[1], &w.Row);
    w.HasValue = arg.size() > 2;
    if (w.HasValue) w.Value = arg.substr(2);
    w.Shown = arg.substr(0, 2);
  }
  return w;
}

// The first word that is not an option is the command; the rest are files.
void AddWord(Options* options, const std::string& word) {
  if (options->Command.empty())
    options->Command = word;
  else
    options->Files.push_back(word);
}

std::string TakeOption(const Written& w, Options* options) {
  if (w.Row.program) return TakeProgramOption(w.Row.name, w.Value, options);
  if (qveps_request_set(options->Request, w.Row.name, w.Value.c_str()) == QVEPS_OK) return "";
  return std::string("--") + qveps_request_error(options->Request);
}

}  // namespace

Options::Options() : Request(qveps_request_new()) {}

Options::~Options() { qveps_request_free(Request); }

std::string Options::Given(const char* name) const {
  const char* value = qveps_request_value(Request, name);
  return value != nullptr ? value : "";
}

std::string UsageText() {
  return "Usage: qveps info [--json] [options] FILE...\n"
         "  or:  qveps convert [options] IN OUT\n"
         "  or:  qveps convert [options] IN... -o DIR\n"
         "  or:  qveps --help | --version\n";
}

std::string HelpText() {
  std::string written = Extensions(QVEPS_FORMAT_WRITTEN | QVEPS_FORMAT_PICTURE, 0) + " " +
                        Extensions(QVEPS_FORMAT_WRITTEN | QVEPS_FORMAT_READ, QVEPS_FORMAT_PICTURE);
  std::string pictures = Extensions(QVEPS_FORMAT_READ | QVEPS_FORMAT_PICTURE, 0);
  return "Describe and convert Encapsulated PostScript files.\n\ncommands:\n" +
         Wrapped("  info FILE...",
                 "describe each file: format, size, bits per pixel, colour model, bounding box, resolution, "
                 "previews; one line each") +
         Wrapped("  convert IN OUT",
                 "EPS to a picture, a picture to EPS (colour, grey or 1-bit as it is) or to another picture; the "
                 "kind of OUT comes from -t or its extension (" +
                     written + ", and .pdf for EPS: vectors and text kept, fonts embedded)") +
         Wrapped("  convert IN... -o DIR", "each IN to DIR/NAME.EXT: pictures (" + pictures +
                                               ") become .eps, everything else .png (or -t's kind)") +
         "\nA FILE or IN of - is standard input, an OUT of - standard output (with -t).\n\noptions:\n" + OptionLines() +
         "\nexit status: 0 done, 1 the filter failed, 2 usage, 3 unreadable input,\n"
         "4 output not written, 5 picture over --max-pixels; for many files, the\n"
         "status of the first that failed\n";
}

// "--name", "--name=value", "--name value", "-x", "-xvalue", "-x value";
// after "--" everything is a file, and "-" alone is always one.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
  if (options->Request == nullptr) return "out of memory";
  bool onlyFiles = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
      AddWord(options, arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    Written w = ReadWritten(arg);
    if (!w.Known) return "unknown option " + w.Shown;
    std::string name = w.Shown.size() == 2 && w.Shown[1] != '-' ? w.Shown : std::string("--") + w.Row.name;
    bool takesValue = w.Row.value[0] != 0;
    if (takesValue && !w.HasValue) {
      if (i + 1 >= args.size()) return name + " needs a value";
      w.Value = args[++i];
    } else if (!takesValue && w.HasValue) {
      return name + " takes no value";
    }
    std::string error = TakeOption(w, options);
    if (!error.empty()) return error;
  }
  return "";
}

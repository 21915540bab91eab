// The command line, read from one table of options.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qveps.h"

const char kUsage[] =
    "Usage: qveps info [--json] [options] FILE...\n"
    "  or:  qveps convert [options] IN OUT\n"
    "  or:  qveps convert [options] IN... -o DIR\n"
    "  or:  qveps --help | --version\n";

const char kHelp[] =
    "Describe and convert Encapsulated PostScript files.\n"
    "\n"
    "commands:\n"
    "  info FILE...            describe each file: format, size, bits per pixel, colour\n"
    "                          model, bounding box, resolution, previews; one line each\n"
    "  convert IN OUT          EPS to a picture, a picture to EPS (colour, grey or 1-bit\n"
    "                          as it is) or to another picture; the kind of OUT comes\n"
    "                          from -t or its extension (.png .pgm .ppm .pnm .pam .jpg\n"
    "                          .jpeg .tif .tiff .webp .eps, and .pdf for EPS: vectors\n"
    "                          and text kept, fonts embedded)\n"
    "  convert IN... -o DIR    each IN to DIR/NAME.EXT: pictures (.png .pbm .pgm .ppm\n"
    "                          .pnm .pam .jpg .jpeg .tif .tiff .webp) become .eps,\n"
    "                          everything else .png (or -t's kind)\n"
    "\n"
    "A FILE or IN of - is standard input, an OUT of - standard output (with -t).\n"
    "\n"
    "options:\n"
    "  -t, --to FORMAT         write OUT as png, pgm, ppm, pnm, pam, jpg (jpeg), tif\n"
    "                          (tiff), webp, eps or pdf, whatever its name\n"
    "  -o, --output-dir DIR    convert many files into DIR\n"
    "  -j, --jobs N            with -o: convert N files at a time (default: one per\n"
    "                          processor); info: describe N at a time (default: one);\n"
    "                          one failure does not stop the others\n"
    "  --json                  one JSON object per file and line (schema 1): info's\n"
    "                          facts; convert's outcome (on standard error when OUT is\n"
    "                          -)\n"
    "  --density N|XxY         render PostScript at N pixels per inch (default: a raster\n"
    "                          EPS at its own pixels, anything else at 96); of EPS\n"
    "                          written, the pixels per inch that size it on the page\n"
    "                          (default: the input's own, else 96)\n"
    "  --width W, --height H   render EPS at W pixels wide or H high (one alone keeps\n"
    "                          the shape; both give exactly that size)\n"
    "  --fit WxH               render EPS at the largest size within W x H, its shape\n"
    "                          kept\n"
    "  --antialias N           anti-alias PostScript's text and graphics with 1 (none),\n"
    "                          2 or 4 bits (the default)\n"
    "  --page N                render page N of a PostScript file of several (default 1)\n"
    "  --colorspace SPACE      write the picture in gray, rgb or cmyk (TIFF, JPEG, PAM\n"
    "                          and EPS hold CMYK), whatever it is drawn in\n"
    "  --max-pixels N          refuse pictures of more than N pixels (default 268435456)\n"
    "  --time-limit SECONDS    let Ghostscript run at most this long on one file\n"
    "                          (default 15)\n"
    "  --require-isolation     run Ghostscript only isolated by bubblewrap; refuse\n"
    "                          otherwise\n"
    "  --skip-postscript       never run Ghostscript: binary EPS files are read from\n"
    "                          their previews\n"
    "  --png-level N           compress PNG output at zlib level N, 0 (none) to 9\n"
    "                          (smallest); default: fast settings chosen by content\n"
    "  --quality N             JPEG and photographic WebP output at quality N, 1 to\n"
    "                          100 (default 90); drawn pictures become lossless WebP\n"
    "  --eps-level N           write EPS at PostScript level 1 (hex samples, for the\n"
    "                          oldest printers; the default), 2 (RunLength) or 3\n"
    "                          (Flate, the smallest); a JPEG is embedded as it is at 2\n"
    "                          and 3\n"
    "  --preview KIND          write EPS with a preview for page-layout programs: tiff\n"
    "                          (a binary EPS), epsi, or none\n"
    "  --background COLOR      lay transparency, and what PostScript leaves unpainted,\n"
    "                          on COLOR: white (the default), black, #RRGGBB or #RGB;\n"
    "                          none keeps it transparent where OUT holds alpha (PNG,\n"
    "                          PAM, TIFF, WebP)\n"
    "                          (a grey picture written as EPS with none of these four\n"
    "                          options, and no resolution of its own, is the filter's\n"
    "                          own 8-bit grey EPS)\n"
    "  --read-buffer-size N    bytes the filter reads at a time (default 65536)\n"
    "  --plugins DIR           load the filter and its siblings from DIR\n"
    "  -q, --quiet             no warnings, no progress and no batch summary, only\n"
    "                          errors\n"
    "  --strict                a result that is not quite what was asked (a warning)\n"
    "                          fails its file instead\n"
    "  -v, --verbose           a line for each file converted, and the filter's\n"
    "                          status code after every error\n"
    "  -h, --help              this text\n"
    "  --version               the version, and how PostScript is rendered here\n"
    "\n"
    "exit status: 0 done, 1 the filter failed, 2 usage, 3 unreadable input,\n"
    "4 output not written, 5 picture over --max-pixels; for many files, the\n"
    "status of the first that failed\n";

namespace {
const uint64_t kMaxJobs = 256;

// The most the library takes for an option: a value on the command line is
// always given, so the least is 1 (where the library's 0 means its default).
uint64_t Most(enum qveps_option option) {
  uint64_t low = 0, high = 0;
  qveps_option_range(option, &low, &high);
  return high;
}

bool ParseCount(const std::string& text, uint64_t low, uint64_t high, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// A decimal number above 0 and at most `most`: "300", "72.5".
bool ParseDecimal(const std::string& text, double most, double* value) {
  if (text.empty() || text.size() > 16) return false;
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits = true;
    else if (c == '.' && !point)
      point = true;
    else
      return false;
  }
  if (!digits) return false;
  double v = std::strtod(text.c_str(), nullptr);
  if (!(v > 0 && v <= most)) return false;
  *value = v;
  return true;
}

// "N" for both axes or "XxY".
bool ParseDensity(const std::string& text, double most, double* x, double* y) {
  size_t by = text.find('x');
  if (by == std::string::npos) return ParseDecimal(text, most, x) && ParseDecimal(text, most, y);
  return ParseDecimal(text.substr(0, by), most, x) && ParseDecimal(text.substr(by + 1), most, y);
}

// "white", "black", "#RRGGBB" or "#RGB".
bool ParseColour(const std::string& text, int64_t* colour) {
  if (text == "white" || text == "black") {
    *colour = text == "white" ? 0xFFFFFF : 0;
    return true;
  }
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : 16;
    if (digit > 15) return false;
    // #RGB is #RRGGBB with each digit twice.
    value = text.size() == 4 ? value << 8 | digit << 4 | digit : value << 4 | digit;
  }
  *colour = value;
  return true;
}

// Each option's handler takes its value ("" for a flag) and returns "" or
// the usage error.
using Handler = std::string (*)(const std::string& value, Options* options);

struct OptionForm {
  const char* Long;
  char Short;  // 0: none
  bool TakesValue;
  Handler Apply;
};

std::string Count(const std::string& value, uint64_t low, uint64_t high, const std::string& error, uint64_t* number) {
  return ParseCount(value, low, high, number) ? std::string() : error;
}

// A setting of a few values (a level, a quality) into an int.
std::string Setting(const std::string& value, int low, int high, const std::string& error, int* setting) {
  uint64_t n = 0;
  if (!ParseCount(value, uint64_t(low), uint64_t(high), &n)) return error;
  *setting = int(n);
  return std::string();
}

const OptionForm kOptions[] = {
    {"help", 'h', false,
     [](const std::string&, Options* o) {
       o->Help = true;
       return std::string();
     }},
    {"version", 0, false,
     [](const std::string&, Options* o) {
       o->Version = true;
       return std::string();
     }},
    {"json", 0, false,
     [](const std::string&, Options* o) {
       o->Json = true;
       return std::string();
     }},
    {"skip-postscript", 0, false,
     [](const std::string&, Options* o) {
       o->SkipPostScript = true;
       return std::string();
     }},
    {"require-isolation", 0, false,
     [](const std::string&, Options* o) {
       o->RequireIsolation = true;
       return std::string();
     }},
    {"verbose", 'v', false,
     [](const std::string&, Options* o) {
       o->Verbose = true;
       return std::string();
     }},
    {"quiet", 'q', false,
     [](const std::string&, Options* o) {
       o->Quiet = true;
       return std::string();
     }},
    {"strict", 0, false,
     [](const std::string&, Options* o) {
       o->Strict = true;
       return std::string();
     }},
    {"to", 't', true,
     [](const std::string& v, Options* o) {
       o->To = KindFromFormatName(v);
       return o->To == PICTURE_UNKNOWN ? "--to takes " + FormatNames() : std::string();
     }},
    {"output-dir", 'o', true,
     [](const std::string& v, Options* o) {
       o->OutputDirectory = v;
       return v.empty() ? std::string("--output-dir needs a directory") : std::string();
     }},
    {"jobs", 'j', true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       std::string error = Count(v, 1, kMaxJobs, "--jobs takes a count from 1 to " + std::to_string(kMaxJobs), &n);
       o->Jobs = uint32_t(n);
       return error;
     }},
    {"plugins", 0, true,
     [](const std::string& v, Options* o) {
       o->Plugins = v;
       return v.empty() ? std::string("--plugins needs a directory") : std::string();
     }},
    {"density", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t most = Most(QVEPS_DENSITY);
       if (!ParseDensity(v, double(most), &o->DensityX, &o->DensityY))
         return "--density takes pixels per inch above 0 and up to " + std::to_string(most) +
                ", one for both axes (300) or one each (300x150)";
       return std::string();
     }},
    {"eps-level", 0, true,
     [](const std::string& v, Options* o) {
       return Setting(v, 1, 3, "--eps-level takes 1 (hex samples), 2 (RunLength) or 3 (Flate)", &o->EpsLevel);
     }},
    {"preview", 0, true,
     [](const std::string& v, Options* o) {
       o->Preview = v == "none"   ? 0
                    : v == "tiff" ? int(QVEPS_PREVIEW_TIFF)
                    : v == "epsi" ? int(QVEPS_PREVIEW_EPSI)
                                  : -1;
       return o->Preview < 0 ? std::string("--preview takes tiff, epsi or none") : std::string();
     }},
    {"background", 0, true,
     [](const std::string& v, Options* o) {
       o->Transparent = v == "none";
       if (o->Transparent || ParseColour(v, &o->Background)) return std::string();
       return std::string("--background takes none, white, black, #RRGGBB or #RGB");
     }},
    {"width", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       std::string error = Count(v, 1, Most(QVEPS_WIDTH), "--width takes pixels from 1 to 1000000", &n);
       o->Width = uint32_t(n);
       return error;
     }},
    {"height", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       std::string error = Count(v, 1, Most(QVEPS_HEIGHT), "--height takes pixels from 1 to 1000000", &n);
       o->Height = uint32_t(n);
       return error;
     }},
    {"fit", 0, true,
     [](const std::string& v, Options* o) {
       size_t by = v.find('x');
       uint64_t w = 0, h = 0;
       if (by == std::string::npos || !ParseCount(v.substr(0, by), 1, Most(QVEPS_WIDTH), &w) ||
           !ParseCount(v.substr(by + 1), 1, Most(QVEPS_HEIGHT), &h))
         return std::string("--fit takes WxH, a box of pixels from 1 to 1000000 a side (800x600)");
       o->Width = uint32_t(w);
       o->Height = uint32_t(h);
       o->Fit = true;
       return std::string();
     }},
    {"antialias", 0, true,
     [](const std::string& v, Options* o) {
       o->AntiAlias = v == "1" ? 1 : v == "2" ? 2 : v == "4" ? 4 : 0;
       return o->AntiAlias == 0 ? std::string("--antialias takes 1 (none), 2 or 4 bits") : std::string();
     }},
    {"page", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       std::string error = Count(v, 1, Most(QVEPS_PAGE), "--page takes a page number from 1", &n);
       o->Page = uint32_t(n);
       return error;
     }},
    {"colorspace", 0, true,
     [](const std::string& v, Options* o) {
       o->ColourSpace = v == "gray" || v == "grey" ? MODEL_GREY + 1
                        : v == "rgb"               ? MODEL_RGB + 1
                        : v == "cmyk"              ? MODEL_CMYK + 1
                                                   : 0;
       return o->ColourSpace == 0 ? std::string("--colorspace takes gray, rgb or cmyk") : std::string();
     }},
    {"time-limit", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       uint64_t most = Most(QVEPS_TIME_LIMIT);
       std::string error = Count(v, 1, most, "--time-limit takes seconds from 1 to " + std::to_string(most), &n);
       o->TimeLimit = uint32_t(n);
       return error;
     }},
    {"read-buffer-size", 0, true,
     [](const std::string& v, Options* o) {
       uint64_t n = 0;
       uint64_t most = Most(QVEPS_READ_BUFFER_SIZE);
       std::string error =
           Count(v, 1, most, "--read-buffer-size takes a byte count from 1 to " + std::to_string(most), &n);
       o->ReadBufferSize = uint32_t(n);
       return error;
     }},
    {"png-level", 0, true,
     [](const std::string& v, Options* o) {
       return Setting(v, 0, 9, "--png-level takes a level from 0 to 9", &o->PngLevel);
     }},
    {"quality", 0, true,
     [](const std::string& v, Options* o) { return Setting(v, 1, 100, "--quality takes 1 to 100", &o->Quality); }},
    {"max-pixels", 0, true,
     [](const std::string& v, Options* o) {
       return Count(v, 1, Most(QVEPS_MAX_PIXELS), "--max-pixels takes a positive pixel count", &o->MaxPixels);
     }},
};

const OptionForm* FindLong(const std::string& name) {
  for (const OptionForm& form : kOptions)
    if (name == form.Long) return &form;
  return nullptr;
}

const OptionForm* FindShort(char letter) {
  for (const OptionForm& form : kOptions)
    if (form.Short != 0 && form.Short == letter) return &form;
  return nullptr;
}

// The option spelt as the user spelt it, for messages.
std::string Spelling(const OptionForm& form, bool longForm) {
  return longForm ? std::string("--") + form.Long : std::string("-") + form.Short;
}

// One option as written: "--name", "--name=value", "-x" or "-xvalue".
struct Written {
  const OptionForm* Form;  // null for a name no option has
  bool LongForm;
  bool HasValue;
  std::string Value;
  std::string Shown;  // the name as written, for messages
};

Written ReadWritten(const std::string& arg) {
  Written w = {nullptr, arg[1] == '-', false, "", ""};
  if (w.LongForm) {
    size_t equals = arg.find('=');
    w.Form = FindLong(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
    w.HasValue = equals != std::string::npos;
    if (w.HasValue) w.Value = arg.substr(equals + 1);
    w.Shown = arg.substr(0, equals);
  } else {
    w.Form = FindShort(arg[1]);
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

}  // namespace

bool AsksEpsWriter(const Options& options) {
  return options.EpsLevel != 0 || options.Preview >= 0 || options.Background >= 0 || options.DensityX > 0;
}

const char* DrawingOptionGiven(const Options& options) {
  if (options.Fit) return "--fit";
  if (options.Width != 0) return "--width";
  if (options.Height != 0) return "--height";
  if (options.AntiAlias != 0) return "--antialias";
  if (options.Page != 0) return "--page";
  return nullptr;
}

uint32_t BackgroundOf(const Options& options) {
  return options.Background >= 0 ? uint32_t(options.Background) : 0xFFFFFF;
}

// "--name", "--name=value", "--name value", "-x", "-xvalue", "-x value";
// after "--" everything is a file, and "-" alone is always one.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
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
    if (w.Form == nullptr) return "unknown option " + w.Shown;
    std::string name = Spelling(*w.Form, w.LongForm);
    if (w.Form->TakesValue && !w.HasValue) {
      if (i + 1 >= args.size()) return name + " needs a value";
      w.Value = args[++i];
    } else if (!w.Form->TakesValue && w.HasValue) {
      return name + " takes no value";
    }
    std::string error = w.Form->Apply(w.Value, options);
    if (!error.empty()) return error;
  }
  return "";
}

// qveps: describes and converts EPS files from a shell, over libqveps,
// which loads the filter by name from the plug-in directory as every host
// does; this program reads and writes the pictures it converts to and from,
// puts outputs in place, and reports in words.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "options.h"
#include "paths.h"
#include "library_versions.h"
#include "picture_formats.h"
#include "qveps.h"
#include "session.h"
#include "stop_signals.h"

namespace {
// The version, and how this build runs PostScript here.
int PrintVersion(const Options& options) {
  std::printf("qveps %s (%s)\n", QV_VERSION, KindBuilt(PICTURE_PNG) ? "PNG through libpng" : "no PNG support");
  Library library(options);
  std::string mode = library.Ctx != nullptr ? qveps_postscript_mode(library.Ctx) : "";
  std::string version = library.Ctx != nullptr ? qveps_postscript_version(library.Ctx) : "";
  if (mode.empty())
    std::printf("PostScript: not rendered (no qvpdf%s sibling)\n", QV_PLUGIN_SUFFIX);
  else if (version.empty())
    std::printf("PostScript: Ghostscript %s\n", mode.c_str());
  else
    std::printf("PostScript: Ghostscript %s, %s\n", version.c_str(), mode.c_str());
  std::printf("Libraries: %s\n", LinkedLibraries().c_str());
  return FinishStandardOutput(EXIT_DONE);
}

int Run(const std::vector<std::string>& args) {
  Options options;
  std::string error = ParseArguments(args, &options);
  if (!error.empty()) return UsageError(error);
  if (options.Help || options.Command == "help") {
    std::printf("%s\n%s", UsageText().c_str(), HelpText().c_str());
    return FinishStandardOutput(EXIT_DONE);
  }
  if (options.Version) return PrintVersion(options);
  UsePrivateTempDirectory();
  // An interrupted run stops Ghostscript before its files are removed.
  SetInterruptHook(qveps_interrupt);
  if (options.Command.empty()) return UsageError("no command given");
  if (options.Quiet && options.Verbose) return UsageError("--quiet and --verbose ask for opposite things");
  if (options.Jobs != 0 && options.OutputDirectory.empty() && options.Command != "info")
    return UsageError("--jobs works with info, and with convert -o DIR");
  if (options.Json && options.Command != "info" && options.Command != "convert")
    return UsageError("--json is an option of info and convert");
  if (options.Command == "info") return RunInfo(options);
  if (options.Command == "convert") return RunConvert(options);
  return UsageError("unknown command " + options.Command);
}
}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::u16string wide(argv[i], argv[i] + std::wcslen(argv[i]));
    args.push_back(Utf16ToUtf8(wide.c_str(), wide.size()));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif

// Qv_DllLoader: one sibling library per object, found by its documented name
// in the kernel's plug-in directory.
#include <cstring>
#include <string>

#include "kernel_internal.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace {
std::string g_pluginDirectory;  // empty: the kernel library's own directory

#ifdef _WIN32
// Windows: "QVTIF.DLL" is qvtif.dll, loaded with LoadLibraryW from the
// directory of qvkernel.dll itself unless a host set another.
const char kLibrarySuffix[] = ".dll";

std::string DefaultPluginDirectory() {
  return Win32ModuleDirectory(reinterpret_cast<const void*>(&KernelSetPluginDirectory));
}

void* OpenLibrary(const std::string& path) { return Win32LoadLibrary(path); }
void* FindFunction(void* module, const char* name) { return Win32FindFunction(module, name); }
void CloseLibrary(void* module) { Win32FreeLibrary(module); }
#else
const char kLibrarySuffix[] = ".so";

std::string DefaultPluginDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&KernelSetPluginDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
#ifdef QVKERNEL_PLUGINS_ABOVE
  // The test kernel of a build sits in lib/diag/, below the plug-ins.
  slash = directory.rfind('/');
  if (slash != std::string::npos) directory = directory.substr(0, slash ? slash : 1);
#endif
  // Installed, the kernel sits in lib/ and the plug-ins in lib/qveps/.
  struct stat plugins;
  std::string installed = directory + "/qveps";
  if (stat(installed.c_str(), &plugins) == 0 && S_ISDIR(plugins.st_mode)) return installed;
  return directory;
}

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindFunction(void* module, const char* name) { return dlsym(module, name); }
void CloseLibrary(void* module) { dlclose(module); }
#endif

// "QVTIF.DLL" names qvtif.so. Only a bare file name is taken, so a name can
// never reach outside the plug-in directory.
bool LibraryPath(const char16_t* name, std::string* path) {
  std::string file;
  if (!KernelToUtf8(name, &file) || file.empty() || file == "." || file == "..") return false;
  if (file.find_first_of("/\\") != std::string::npos) return false;
  for (char& c : file)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".dll") == 0)
    file.replace(file.size() - 4, 4, kLibrarySuffix);
  std::string directory = g_pluginDirectory.empty() ? DefaultPluginDirectory() : g_pluginDirectory;
  *path = directory + "/" + file;
  return true;
}
}  // namespace

extern "C" QVK_API void QV_CDECL KernelSetPluginDirectory(const char16_t* directory) {
  if (directory == nullptr || !KernelToUtf8(directory, &g_pluginDirectory)) g_pluginDirectory.clear();
}

Qv_DllLoader::Qv_DllLoader() : Module(nullptr), Count(0) { std::memset(Functions, 0, sizeof Functions); }

Qv_DllLoader::~Qv_DllLoader() {
  if (Module != nullptr) CloseLibrary(Module);
}

int32_t Qv_DllLoader::LoadWithPath(void*, const char16_t* fileName, const char16_t*, void*) {
  if (Module != nullptr) return 1;
  std::string path;
  if (!LibraryPath(fileName, &path)) return 0;
  Module = OpenLibrary(path);
  Count = 0;
  return Module != nullptr;
}

int32_t Qv_DllLoader::IsLoaded() { return Module != nullptr; }

int32_t Qv_DllLoader::AddFunction(const char* name) {
  if (Module == nullptr || name == nullptr || std::strlen(name) >= MaxName) return 0;
  for (int32_t i = 0; i < Count; ++i)
    if (std::strcmp(Functions[i].Name, name) == 0) return Functions[i].Address != nullptr;
  if (Count >= MaxFunctions) return 0;
  Entry& entry = Functions[Count++];
  std::strcpy(entry.Name, name);
  entry.Address = FindFunction(Module, name);
  return entry.Address != nullptr;
}

int32_t Qv_DllLoader::IsFunctionOk(const char* name) { return GetFunction(name) != nullptr; }

void* Qv_DllLoader::GetFunction(const char* name) {
  if (Module == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0; i < Count; ++i)
    if (std::strcmp(Functions[i].Name, name) == 0) return Functions[i].Address;
  return nullptr;
}

/*
 * Builds one line naming the picture libraries compiled in, with their versions; a library whose
 * QV_HAVE_ macro is not defined adds nothing. libpng, zlib, libtiff and libwebp are asked as the
 * program runs, while libjpeg's number is fixed by the header it was compiled with.
 */
#include "library_versions.h"

#include <cstdio>
#include <vector>

#ifdef QV_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif
#ifdef QV_HAVE_JPEG
#include <jpeglib.h>
#endif
#ifdef QV_HAVE_TIFF
#include <tiffio.h>
#endif
#ifdef QV_HAVE_WEBP
#include <webp/decode.h>
#endif

namespace {

// A version packed as major * scale^2 + minor * scale + patch.
[[maybe_unused]] std::string Dotted(long packed, long scale) {
  char text[48];
  // With scale 1000, 3000001 gives 3.0.1; with scale 256, 0x010302 gives 1.3.2.
  std::snprintf(text, sizeof text, "%ld.%ld.%ld", packed / (scale * scale), packed / scale % scale, packed % scale);
  return text;
}

#ifdef QV_HAVE_TIFF
// TIFFGetVersion() says "LIBTIFF, Version 4.5.0\nCopyright ...".
std::string TiffVersion() {
  std::string words = TIFFGetVersion();
  words = words.substr(0, words.find('\n'));
  size_t at = words.find("Version ");
  // Skips the 8 characters of "Version "; without that word the whole first line is returned.
  return at == std::string::npos ? words : words.substr(at + 8);
}
#endif

}  // namespace

std::string LinkedLibraries() {
  std::vector<std::string> names;
#ifdef QV_HAVE_PNG
  names.push_back(std::string("libpng ") + png_get_libpng_ver(nullptr));
  names.push_back(std::string("zlib ") + zlibVersion());
#endif
#ifdef QV_HAVE_JPEG
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  names.push_back("libjpeg-turbo " + Dotted(LIBJPEG_TURBO_VERSION_NUMBER, 1000));
#else
  names.push_back("libjpeg " + std::to_string(JPEG_LIB_VERSION));
#endif
#endif
#ifdef QV_HAVE_TIFF
  names.push_back("libtiff " + TiffVersion());
#endif
#ifdef QV_HAVE_WEBP
  names.push_back("libwebp " + Dotted(WebPGetDecoderVersion(), 256));
#endif
  if (names.empty()) return "none";
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

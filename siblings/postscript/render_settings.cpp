// A host built against a shorter QvpdfRender than this one hands fewer
// bytes: the fields it does not know keep their defaults. A longer one's
// fields beyond ours must be zero, so that a setting this qvpdf does not
// know is refused rather than ignored.
#include "render_settings.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <mutex>

#include "png_stream.h"

namespace {

const double kMaxResolution = 10000;
const unsigned kMaxSettingsBytes = 4096;  // no host's settings are larger

std::mutex g_lock;
PageRequest g_request = PageRequestDefaults();
PdfRequest g_pdf = {0, false, 0, false};

bool Resolution(double value) { return value == 0 || (value > 0 && value <= kMaxResolution); }

// The host's fields as far as it has them, the rest zero.
bool ReadHostSettings(const struct QvpdfRender* render, struct QvpdfRender* copy, const char** reason) {
  memset(copy, 0, sizeof *copy);
  if (render == nullptr || render->Size == 0) return true;
  if (render->Size > kMaxSettingsBytes) {
    *reason = "the render settings' Size is larger than any QvpdfRender";
    return false;
  }
  size_t known = render->Size < sizeof *copy ? render->Size : sizeof *copy;
  memcpy(copy, render, known);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(render);
  for (size_t i = known; i < render->Size; ++i)
    if (bytes[i] != 0) {
      *reason = "the render settings ask for something this qvpdf does not know";
      return false;
    }
  return true;
}

bool CheckSettings(const struct QvpdfRender& s, const char** reason) {
  if (!Resolution(s.XResolution) || !Resolution(s.YResolution))
    *reason = "a resolution must be from 0 to 10000 pixels per inch";
  else if (s.Width < 0 || s.Height < 0)
    *reason = "a width or height must not be negative";
  else if (s.AntiAlias != 0 && s.AntiAlias != 1 && s.AntiAlias != 2 && s.AntiAlias != 4)
    *reason = "anti-aliasing takes 1, 2 or 4 bits";
  else if (s.Page < 0)
    *reason = "pages are counted from 1";
  else if (s.Transparent != 0 && s.Cmyk != 0)
    *reason = "CMYK pixels have no transparency";
  else if (s.Transparent != 0 && !TransparencyAvailable())
    *reason = "this qvpdf was built without libpng, which transparent pages need";
  else if (s.PdfColours < 0 || s.PdfColours > QVPDF_COLOURS_CMYK)
    *reason = "a PDF's colours are 0 (as painted), grey, RGB or CMYK";
  else if (s.PdfBackground != 0 && (s.PdfBackground & ~0xFFFFFFu) != QVPDF_BACKGROUND)
    *reason = "a PDF's background is 0 (none) or QVPDF_BACKGROUND with a colour";
  else if (s.PdfKeepActions != 0 && s.PdfKeepActions != 1)
    *reason = "a PDF's actions are dropped (0) or kept (1)";
  else
    return true;
  return false;
}

}  // namespace

bool TransparencyAvailable() { return PngStreamBuilt(); }

PageRequest CurrentRequest() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_request;
}

PdfRequest CurrentPdfRequest() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_pdf;
}

bool SetRenderSettings(const struct QvpdfRender* render, const char** reason) {
  struct QvpdfRender s;
  if (!ReadHostSettings(render, &s, reason) || !CheckSettings(s, reason)) return false;
  PageRequest request = PageRequestDefaults();
  request.XResolution = s.XResolution;
  request.YResolution = s.YResolution;
  request.Width = s.Width;
  request.Height = s.Height;
  request.Fit = s.Fit != 0;
  if (s.AntiAlias != 0) request.AlphaBits = s.AntiAlias;
  if (s.Page != 0) request.Page = s.Page;
  request.Pixels = s.Transparent != 0 ? PAGE_PIXELS_TRANSPARENT : s.Cmyk != 0 ? PAGE_PIXELS_CMYK : PAGE_PIXELS_OPAQUE;
  PdfRequest pdf = {s.PdfColours, s.PdfBackground != 0, s.PdfBackground & 0xFFFFFFu, s.PdfKeepActions != 0};
  std::lock_guard<std::mutex> hold(g_lock);
  g_request = request;
  g_pdf = pdf;
  return true;
}

void SetBothResolutions(double pixelsPerInch) {
  double value = pixelsPerInch > 0 && pixelsPerInch <= kMaxResolution ? pixelsPerInch : 0;
  std::lock_guard<std::mutex> hold(g_lock);
  g_request.XResolution = value;
  g_request.YResolution = value;
}

namespace {
std::atomic<bool> g_loadsFollow{true};
}  // namespace

void SetLoadsFollow(bool loads) { g_loadsFollow.store(loads); }

bool LoadsFollow() { return g_loadsFollow.load(); }

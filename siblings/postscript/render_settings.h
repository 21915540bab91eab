// The host's render settings (qvpdfSetRender, qvpdfSetResolution), shared by
// every thread: checked when set, and read whole by each call.
#ifndef QVPDF_RENDER_SETTINGS_H
#define QVPDF_RENDER_SETTINGS_H

#include "page.h"
#include "qvpdf.h"

// The request every page is chosen for now, and every PDF made.
PageRequest CurrentRequest();
PdfRequest CurrentPdfRequest();

// Takes the host's settings (null or all zero: the defaults); false, with
// the settings as they were and *reason set, when one cannot be honoured.
bool SetRenderSettings(const struct QvpdfRender* render, const char** reason);

// Both axes' resolution, the rest as it is; outside 0..10000 it is 0.
void SetBothResolutions(double pixelsPerInch);

// Whether loads follow the descriptions to come (qvpdfPrepare): a
// describing run draws the page on its way only for a load to take it.
void SetLoadsFollow(bool loads);
bool LoadsFollow();

// Whether this qvpdf can deliver transparent pages (it reads PNG).
bool TransparencyAvailable();

#endif

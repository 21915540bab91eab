// qvpdfWritePdf from the command line, for bench/run to time the PostScript
// sibling's PDF output beside Ghostscript's pdfwrite alone:
//   write_pdf QVPDF.so IN.eps OUT.pdf
// Exits 1 on any failure, with qvpdf's reason. Never part of a test.
#include <dlfcn.h>

#include <cstdio>

#include "qvpdf.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_pdf QVPDF.so IN.eps OUT.pdf\n");
    return 1;
  }
  void* sibling = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (sibling == nullptr) {
    std::fprintf(stderr, "write_pdf: %s\n", dlerror());
    return 1;
  }
  auto write = reinterpret_cast<QvpdfWritePdfFn>(dlsym(sibling, QVPDF_WRITE_PDF_ENTRY));
  auto error = reinterpret_cast<QvpdfLastErrorFn>(dlsym(sibling, QVPDF_LAST_ERROR_ENTRY));
  if (write == nullptr || error == nullptr) {
    std::fprintf(stderr, "write_pdf: %s has no qvpdfWritePdf\n", argv[1]);
    return 1;
  }
  if (write(argv[2], argv[3]) != 1) {
    std::fprintf(stderr, "write_pdf: %s\n", error());
    return 1;
  }
  return 0;
}

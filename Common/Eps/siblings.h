// Sibling filters: the registry of the three sibling libraries, the section
// view that lets a sibling read one byte range of an open file as a whole
// file, and the calls that run a sibling's entry points.
#ifndef SIBLINGS_H
#define SIBLINGS_H

#include "eps.h"

// One slot per kind of section, in the order of eps_sections.h's table.
enum : int32_t {
  SIBLING_POSTSCRIPT = EPS_SECTION_POSTSCRIPT,  // "QVPDF.DLL": the PostScript section
  SIBLING_TIFF = EPS_SECTION_TIFF,              // "QVTIF.DLL": the TIFF preview
  SIBLING_WMF = EPS_SECTION_WMF,                // "QVWMF.DLL": the WMF preview
  SIBLING_COUNT = EPS_SECTION_KINDS,
};

enum : uint32_t { SECTION_LENGTH_UNKNOWN = 0xFFFFFFFFu };

struct SiblingFilterEntry {
  const char16_t* LibraryName;  // file name of the library, no directory
  int32_t MissingStatus;        // when it cannot be loaded or lacks the entry point asked for
};

extern const SiblingFilterEntry SiblingFilterTable[SIBLING_COUNT];

// One loader per slot, for the life of the library: constructed at load in
// slot order, destroyed at unload in reverse. A sibling stays loaded once it
// has been loaded; a failed load is not remembered.
extern Qv_DllLoader SiblingLoaders[SIBLING_COUNT];

bool IsSiblingSlot(int32_t slot);
// Non-zero when the slot's library is loaded; 0 when it cannot be, or when
// the slot is not one of the three.
int32_t EnsureSiblingLoaded(int32_t slot);
// The sibling's fltLoad on the very request given; its result unchanged, the
// slot's MissingStatus, or STATUS_INVALID_PARAMETER for a slot outside 0..2.
int32_t CallSiblingLoadDirect(int32_t slot, FilterRequest* request);

// While a view is installed the kernel's open, seek and close callbacks are
// the view's, with the view's address as their user data; the words below
// then hold what was in force before. The view must not move until the
// second ExchangeIoCallbacks puts them back.
struct SectionView {
  KernelOpenFn OpenCallback;
  KernelSeekFn SeekCallback;
  KernelCloseFn CloseCallback;
  int32_t SectionHandle;
  uint32_t SectionOffset;
  uint32_t SectionLength;  // SECTION_LENGTH_UNKNOWN, or a known length (0 included)
  void* OpenUserData;
  void* SeekUserData;
  void* CloseUserData;
};

// Installs the view; the same exchange again (ExchangeSectionView) restores.
void InstallSectionView(SectionView* view, int32_t handle, uint32_t offset, uint32_t length);
void ExchangeSectionView(SectionView* view);

int32_t QV_CDECL SectionOpen(const char16_t* name, uint32_t flags, uint32_t permission, void* userData);
int32_t QV_CDECL SectionSeek(int32_t handle, int32_t distance, int32_t origin, void* userData);
int32_t QV_CDECL SectionClose(int32_t handle, void* userData);

// A sibling's fltInfo (on the request's FileHandle) or fltLoad (on handle)
// with the view over offset..offset+length in force for exactly the call.
int32_t CallSiblingInfo(int32_t slot, FilterRequest* request, uint32_t offset, uint32_t length);
int32_t CallSiblingLoad(int32_t slot, FilterRequest* request, int32_t handle, uint32_t offset, uint32_t length);

#endif

// The section view: for the length of one sibling call, the kernel's open,
// seek and close callbacks are replaced so that one byte range of a file the
// filter already has open looks like a whole file to the sibling.
#include "siblings.h"

namespace {

SectionView* ViewOf(void* userData) { return static_cast<SectionView*>(userData); }

}  // namespace

void ExchangeSectionView(SectionView* view) {
  ExchangeIoCallbacks(&view->OpenCallback, nullptr, nullptr, &view->SeekCallback, &view->CloseCallback,
                      &view->OpenUserData, nullptr, nullptr, &view->SeekUserData, &view->CloseUserData);
}

void InstallSectionView(SectionView* view, int32_t handle, uint32_t offset, uint32_t length) {
  view->SectionHandle = handle;
  view->SectionOffset = offset;
  view->SectionLength = length;
  view->OpenCallback = SectionOpen;
  view->SeekCallback = SectionSeek;
  view->CloseCallback = SectionClose;
  view->OpenUserData = view;
  view->SeekUserData = view;
  view->CloseUserData = view;
  ExchangeSectionView(view);
}

// Any name opens the shared handle, standing at the section's first byte.
int32_t QV_CDECL SectionOpen(const char16_t*, uint32_t, uint32_t, void* userData) {
  SectionView* view = ViewOf(userData);
  view->SeekCallback(view->SectionHandle, int32_t(view->SectionOffset), FILE_SEEK_SET, view->SeekUserData);
  return view->SectionHandle;
}

// Positions are section-relative. From the end of a section of known length
// the distance counts from the section's end, as it would from a file's end.
// Arithmetic wraps at 32 bits like the positions themselves; a failed seek
// (-1) comes back as it is, so the sibling can still tell it from a position.
int32_t QV_CDECL SectionSeek(int32_t, int32_t distance, int32_t origin, void* userData) {
  SectionView* view = ViewOf(userData);
  uint32_t position = uint32_t(distance);
  if (origin == FILE_SEEK_SET) {
    position += view->SectionOffset;
  } else if (origin == FILE_SEEK_END && view->SectionLength != SECTION_LENGTH_UNKNOWN) {
    position += view->SectionOffset + view->SectionLength;
    origin = FILE_SEEK_SET;
  }
  int32_t result = view->SeekCallback(view->SectionHandle, int32_t(position), origin, view->SeekUserData);
  if (result == -1) return result;
  return int32_t(uint32_t(result) - view->SectionOffset);
}

// The handle belongs to the filter (or to the host): a sibling's close keeps it open.
int32_t QV_CDECL SectionClose(int32_t, void*) { return 0; }

namespace {

int32_t CallThroughView(int32_t slot, const char* entry, FilterRequest* request, int32_t handle, uint32_t offset,
                        uint32_t length) {
  if (!IsSiblingSlot(slot)) return STATUS_INVALID_PARAMETER;
  if (EnsureSiblingLoaded(slot) == 0) return SiblingFilterTable[slot].MissingStatus;
  Qv_DllLoader& loader = SiblingLoaders[slot];
  if (loader.IsFunctionOk(entry) == 0) return SiblingFilterTable[slot].MissingStatus;
  // Nothing but taking the entry point and calling it lies between the
  // install and the restore, so every install is undone exactly once.
  SectionView view;
  InstallSectionView(&view, handle, offset, length);
  FilterEntryFn function = reinterpret_cast<FilterEntryFn>(loader.GetFunction(entry));
  int32_t status = function(request);
  ExchangeSectionView(&view);
  return status;
}

}  // namespace

int32_t CallSiblingInfo(int32_t slot, FilterRequest* request, uint32_t offset, uint32_t length) {
  return CallThroughView(slot, "fltInfo", request, request->FileHandle, offset, length);
}

int32_t CallSiblingLoad(int32_t slot, FilterRequest* request, int32_t handle, uint32_t offset, uint32_t length) {
  return CallThroughView(slot, "fltLoad", request, handle, offset, length);
}

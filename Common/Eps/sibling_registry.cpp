// The sibling filter registry: which library serves which section, and the
// process-wide loaders that load each one on first use.
#include "siblings.h"

// The slots' names and statuses are the section kinds' own.
const SiblingFilterEntry SiblingFilterTable[SIBLING_COUNT] = {
    {EPS_SECTION_LIBRARIES[SIBLING_POSTSCRIPT], EPS_SECTION_TABLE[SIBLING_POSTSCRIPT].MissingStatus},
    {EPS_SECTION_LIBRARIES[SIBLING_TIFF], EPS_SECTION_TABLE[SIBLING_TIFF].MissingStatus},
    {EPS_SECTION_LIBRARIES[SIBLING_WMF], EPS_SECTION_TABLE[SIBLING_WMF].MissingStatus},
};

// Static storage: the runtime constructs the elements in index order while
// the library loads and destroys them in reverse when it unloads.
Qv_DllLoader SiblingLoaders[SIBLING_COUNT];

bool IsSiblingSlot(int32_t slot) { return slot >= 0 && slot < SIBLING_COUNT; }

int32_t EnsureSiblingLoaded(int32_t slot) {
  if (!IsSiblingSlot(slot)) return 0;
  Qv_DllLoader& loader = SiblingLoaders[slot];
  if (loader.IsLoaded()) return 1;
  const char16_t* name = SiblingFilterTable[slot].LibraryName;
  int32_t loaded = loader.LoadWithPath(nullptr, name, name, nullptr);
  if (loaded != 0) {
    loader.AddFunction("fltInfo");
    loader.AddFunction("fltLoad");
    loader.AddFunction("fltSave");
  }
  return loaded;
}

int32_t CallSiblingLoadDirect(int32_t slot, FilterRequest* request) {
  if (!IsSiblingSlot(slot)) return STATUS_INVALID_PARAMETER;
  if (EnsureSiblingLoaded(slot) == 0) return SiblingFilterTable[slot].MissingStatus;
  Qv_DllLoader& loader = SiblingLoaders[slot];
  if (loader.IsFunctionOk("fltLoad") == 0) return SiblingFilterTable[slot].MissingStatus;
  FilterEntryFn load = reinterpret_cast<FilterEntryFn>(loader.GetFunction("fltLoad"));
  return load(request);
}

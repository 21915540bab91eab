// The host's records and callbacks: describing a file, loading it row by row
// into a kernel bitmap, and handing the caller's pixels to the writer as
// 8-bit grey.
#include "filter.h"

#include <cstring>

#include "eps_sections.h"
#include "luma.h"

namespace qveps {
namespace {
// The request's CallbackUserData and SaveExtra1 and the save state word
// carry this host's context to its callbacks: a word of pointer size
// (32 bits in the records' own layout) that holds a pointer by contract,
// so the cast back is the interface's, not one to be done away with.
template <typename Context>
Context* ContextOf(uintptr_t word) {
  return reinterpret_cast<Context*>(word);  // NOLINT(performance-no-int-to-ptr): a pointer by contract, see above
}

void Step(const ProgressSink& progress, uint32_t* done, int32_t total) {
  if (*done < UINT32_MAX) ++*done;
  if (progress.Report != nullptr && total > 0) progress.Report(progress.User, *done, uint32_t(total));
}
}  // namespace

// -- The filter

bool LoadFilter(Filter* filter) {
  if (!filter->Loader.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr)) return false;
  filter->Loader.AddFunction("fltInfo");
  filter->Loader.AddFunction("fltLoad");
  filter->Loader.AddFunction("fltSave");
  filter->Info = reinterpret_cast<FilterEntryFn>(filter->Loader.GetFunction("fltInfo"));
  filter->Load = reinterpret_cast<FilterEntryFn>(filter->Loader.GetFunction("fltLoad"));
  filter->Save = reinterpret_cast<FilterEntryFn>(filter->Loader.GetFunction("fltSave"));
  return filter->Info != nullptr && filter->Load != nullptr && filter->Save != nullptr;
}

namespace {
// An entry point of the sibling's, registered and taken; null when it has
// none of that name.
template <typename Entry>
void TakeEntry(Qv_DllLoader* loader, const char* name, Entry* entry) {
  loader->AddFunction(name);
  *entry = reinterpret_cast<Entry>(loader->GetFunction(name));
}
}  // namespace

bool LoadPostScriptSibling(Filter* filter) {
  if (!filter->PostScriptTried) {
    filter->PostScriptTried = true;
    const char16_t* name = EPS_SECTION_LIBRARIES[EPS_SECTION_POSTSCRIPT];
    Qv_DllLoader* loader = &filter->PostScriptLoader;
    if (loader->LoadWithPath(nullptr, name, name, nullptr)) {
      TakeEntry(loader, QVPDF_SET_RESOLUTION_ENTRY, &filter->SetResolution);
      TakeEntry(loader, QVPDF_SET_TIME_LIMIT_ENTRY, &filter->SetTimeLimit);
      TakeEntry(loader, QVPDF_SET_ISOLATION_ENTRY, &filter->SetIsolation);
      TakeEntry(loader, QVPDF_SANDBOX_ENTRY, &filter->Sandbox);
      TakeEntry(loader, QVPDF_ABORT_ENTRY, &filter->Abort);
      TakeEntry(loader, QVPDF_SET_MAX_PIXELS_ENTRY, &filter->SetMaxPixels);
      TakeEntry(loader, QVPDF_LAST_ERROR_ENTRY, &filter->LastError);
      TakeEntry(loader, QVPDF_INTERPRETER_VERSION_ENTRY, &filter->InterpreterVersion);
      Qv_DllLoader* more = &filter->PostScriptMoreLoader;
      if (more->LoadWithPath(nullptr, name, name, nullptr)) {
        TakeEntry(more, "fltInfo", &filter->PostScriptInfo);
        TakeEntry(more, "fltLoad", &filter->PostScriptLoad);
        TakeEntry(more, QVPDF_SET_RENDER_ENTRY, &filter->SetRender);
        TakeEntry(more, QVPDF_WRITE_PDF_ENTRY, &filter->WritePdf);
        TakeEntry(more, QVPDF_LAST_PAGE_COUNT_ENTRY, &filter->LastPageCount);
        TakeEntry(more, QVPDF_LAST_DROPPED_ACTIONS_ENTRY, &filter->LastDroppedActions);
        TakeEntry(more, QVPDF_PREPARE_ENTRY, &filter->Prepare);
        TakeEntry(more, QVPDF_WARM_ENTRY, &filter->Warm);
      }
    }
  }
  return filter->PostScriptLoader.IsLoaded() != 0;
}

std::string PostScriptSiblingError(Filter* filter) {
  if (!LoadPostScriptSibling(filter) || filter->LastError == nullptr) return "";
  const char* text = filter->LastError();
  return text != nullptr ? std::string(text) : std::string();
}

bool SiblingPresent(const char16_t* libraryName) {
  Qv_DllLoader loader;
  return loader.LoadWithPath(nullptr, libraryName, libraryName, nullptr) != 0;
}

std::string SiblingFile(const char* stem) {
#ifdef _WIN32
  return std::string(stem) + ".dll";
#else
  return std::string(stem) + ".so";
#endif
}

int32_t DescribeFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info,
                     Drawer drawer) {
  FilterEntryFn describe = drawer == Drawer::Filter ? filter.Info : filter.PostScriptInfo;
  if (describe == nullptr) return STATUS_FAILURE;
  std::memset(info, 0, sizeof *info);
  int32_t handle = FileOpen(name.c_str(), FILE_OPEN_READ, FILE_PERM_READ);
  if (handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  FilterRequest request;
  LoadOptionsRecord options;
  std::memset(&request, 0, sizeof request);
  std::memset(&options, 0, sizeof options);
  if (settings.SkipPostScript) options.OptionFlags |= LOAD_SKIP_POSTSCRIPT;
  request.FileHandle = handle;
  // The sibling opens the program by its name.
  if (drawer == Drawer::PostScriptSibling) request.FileName = name.c_str();
  request.InfoFileInfo = info;
  request.LoadOptions = &options;
  int32_t status = describe(&request);
  FileClose(handle);
  return status;
}

// -- Loading

namespace {
struct LoadContext {
  HostImage* Image;
  ProgressSink Progress;
  uint32_t Rows;  // delivered so far
  uint64_t MaxPixels;
  const char* Refusal;  // why the row callback stopped the load
};

// A sibling may hand over rows without having set the bitmap up; the host
// then sets it up from the description the rows come with.
bool SetUpFromInfo(LoadContext* context, const FileInfoRecord* info) {
  BitmapRecord& b = context->Image->Bitmap;
  if (b.Pixels != nullptr) return true;
  if (info == nullptr || info->Width <= 0 || info->Height <= 0 ||
      uint64_t(info->Width) * uint64_t(info->Height) > context->MaxPixels) {
    context->Refusal = "the filter handed over rows for a bitmap of no usable size";
    return false;
  }
  if (BitmapInit(&b, b.StructSize, info->Width, info->Height, info->BitsPerPixel) != STATUS_SUCCESS) {
    context->Refusal = "the bitmap for the rows cannot be set up";
    return false;
  }
  return true;
}

int32_t QV_CDECL StoreRow(FileInfoRecord* info, BitmapRecord*, uint8_t* row, uint32_t, int32_t rowIndex,
                          int32_t rowCount, uintptr_t userData) {
  LoadContext* context = ContextOf<LoadContext>(userData);
  // The bitmap is this host's own; the pointer the filter passes is not
  // needed to find it.
  const BitmapRecord& b = context->Image->Bitmap;
  if (row == nullptr || rowCount != 1) {
    context->Refusal = "the filter handed over a row this host cannot take";
    return STATUS_FAILURE;
  }
  if (!SetUpFromInfo(context, info)) return STATUS_FAILURE;
  if (!ImageUsable(*context->Image)) {
    context->Refusal = "the filter handed over a row the bitmap cannot hold";
    return STATUS_FAILURE;
  }
  if (rowIndex < 0 || rowIndex >= b.Height) {
    context->Refusal = "the filter handed over a row outside the bitmap";
    return STATUS_FAILURE;
  }
  std::memcpy(b.Pixels + size_t(rowIndex) * size_t(b.BytesPerLine), row, size_t(RowBytes(b)));
  Step(context->Progress, &context->Rows, b.Height);
  return STATUS_SUCCESS;
}
}  // namespace

int32_t LoadFile(Filter& filter, const std::u16string& name, const LoadSettings& settings, FileInfoRecord* info,
                 HostImage* image, const ProgressSink& progress, std::string* detail, Drawer drawer) {
  FreeImage(image);
  FilterEntryFn load = drawer == Drawer::Filter ? filter.Load : filter.PostScriptLoad;
  if (load == nullptr) return STATUS_FAILURE;
  LoadContext context = {image, progress, 0, settings.MaxPixels, nullptr};
  FilterRequest request;
  LoadOptionsRecord options;
  std::memset(&request, 0, sizeof request);
  std::memset(&options, 0, sizeof options);
  if (settings.SkipPostScript) options.OptionFlags |= LOAD_SKIP_POSTSCRIPT;
  request.FileName = name.c_str();
  request.Bitmap = &image->Bitmap;
  request.RowCallback = StoreRow;
  request.CallbackUserData = reinterpret_cast<uintptr_t>(&context);
  request.ReadBufferSize = settings.ReadBufferSize;
  request.LoadOptions = &options;  // read by siblings that are handed a copy of the request
  request.LoadFileInfo = info;
  uint32_t lost = KernelLostWrites();
  int32_t status = load(&request);
  if (context.Refusal != nullptr) *detail = context.Refusal;
  // A copy the filter made on the way (a PostScript section's) that lost
  // bytes at its close may have been rendered short.
  if (status == STATUS_SUCCESS && KernelLostWrites() != lost) {
    *detail = "a temporary copy of the file could not be written whole";
    status = STATUS_FILE_WRITE;
  }
  if (status == STATUS_SUCCESS && !ImageUsable(*image)) {
    *detail = "the filter reported success but set no bitmap up";
    status = STATUS_FAILURE;
  }
  if (status != STATUS_SUCCESS) {
    FreeImage(image);
    return status;
  }
  image->Cmyk = info->Format == FORMAT_EPS_RASTER && image->Bitmap.BitsPerPixel == 32;
  return status;
}

// -- Saving

namespace {
struct SaveState;

struct SaveContext {
  const SaveSource* Source;
  ProgressSink Progress;
  uint32_t Rows;
  const char* Refusal;
  SaveState* Live;  // what PrepareBitmap handed out and ReleaseBitmap has not yet taken back
};

// The working bitmap the filter reads the page from is a description only:
// each row it asks for is made from the caller's pixels there and then, so
// grey rows are copied as they are and nothing is held twice.
struct SaveState {
  SaveContext* Context;
  BitmapRecord Working;
  uint8_t* Row;
};

void FreeSaveState(SaveState* state) {
  if (state->Context->Live == state) state->Context->Live = nullptr;
  if (state->Row != nullptr) MemFree(state->Row, QV_TAG);
  MemFree(state, QV_TAG);
}

void DescribeWorking(const SaveSource& source, BitmapRecord* working) {
  working->StructSize = sizeof(BitmapRecord);
  working->Width = source.Width;
  working->Height = source.Height;
  working->BitsPerPixel = 8;
  working->BytesPerLine = int32_t((uint32_t(source.Width) + 3) & ~3u);
  working->Pixels = nullptr;
  for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i) working->Palette[i] = i | (i << 8) | (i << 16);
  working->ColorCount = PALETTE_ENTRIES;
  working->ViewPerspective = VIEW_TOP_LEFT;
}

int32_t QV_CDECL PrepareGrey(BitmapRecord*, BitmapRecord** working, int32_t bitsPerPixel, uint32_t*,
                             uint8_t** rowPointer, int32_t, uintptr_t extra1, uintptr_t, uintptr_t* state) {
  SaveContext* context = ContextOf<SaveContext>(extra1);
  if (context == nullptr || working == nullptr || rowPointer == nullptr || state == nullptr)
    return STATUS_INVALID_PARAMETER;
  *working = nullptr;
  *rowPointer = nullptr;
  *state = 0;
  if (bitsPerPixel != 8) return STATUS_BITS_PER_PIXEL;
  const SaveSource& source = *context->Source;
  if (source.Pixels == nullptr || source.Width <= 0 || source.Height <= 0) return STATUS_INVALID_PARAMETER;
  SaveState* s = static_cast<SaveState*>(MemAlloc(1, sizeof(SaveState), QV_TAG));
  if (s == nullptr) return STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->Context = context;
  context->Live = s;
  // From here ReleaseBitmap finds what is set up through the state word.
  *state = reinterpret_cast<uintptr_t>(s);
  s->Row = static_cast<uint8_t*>(MemAlloc(uint32_t(source.Width), 1, QV_TAG));
  if (s->Row == nullptr) return STATUS_NO_MEMORY;
  DescribeWorking(source, &s->Working);
  *working = &s->Working;
  *rowPointer = s->Row;
  return STATUS_SUCCESS;
}

int32_t QV_CDECL GetGreyRow(BitmapRecord*, BitmapRecord* working, uint8_t* rowPointer, int32_t rowIndex, int32_t,
                            uint32_t, uintptr_t, uintptr_t, uintptr_t state) {
  SaveState* s = ContextOf<SaveState>(state);
  if (s == nullptr || working != &s->Working || rowPointer != s->Row) return STATUS_INVALID_PARAMETER;
  const SaveSource& source = *s->Context->Source;
  if (rowIndex < 0 || rowIndex >= source.Height) {
    s->Context->Refusal = "the filter asked for a row outside the picture";
    return STATUS_INVALID_PARAMETER;
  }
  const uint8_t* row = source.Pixels + size_t(rowIndex) * source.Stride;
  if (source.Rgb) {
    for (int32_t x = 0; x < source.Width; ++x) rowPointer[x] = LumaOf(row + 3 * size_t(x));
  } else {
    std::memcpy(rowPointer, row, size_t(source.Width));
  }
  Step(s->Context->Progress, &s->Context->Rows, source.Height);
  return STATUS_SUCCESS;
}

int32_t QV_CDECL ReleaseGrey(BitmapRecord*, BitmapRecord** working, uint32_t*, uint8_t** rowPointer, uintptr_t* state) {
  if (state != nullptr && *state != 0) {
    FreeSaveState(ContextOf<SaveState>(*state));
    *state = 0;
  }
  if (working != nullptr) *working = nullptr;
  if (rowPointer != nullptr) *rowPointer = nullptr;
  return STATUS_SUCCESS;
}
}  // namespace

int32_t SaveFile(Filter& filter, const std::u16string& name, const SaveSource& source, const ProgressSink& progress,
                 std::string* detail) {
  SaveContext context = {&source, progress, 0, nullptr, nullptr};
  // The filter reads the page size and the row order from the source bitmap;
  // the pixels it takes from the working one.
  BitmapRecord page;
  std::memset(&page, 0, sizeof page);
  page.StructSize = sizeof page;
  page.Width = source.Width;
  page.Height = source.Height;
  page.BitsPerPixel = source.Rgb ? 24 : 8;
  page.ViewPerspective = VIEW_TOP_LEFT;
  page.ColorOrder = COLOR_ORDER_RGB;
  FilterRequest request;
  std::memset(&request, 0, sizeof request);
  request.FileName = name.c_str();
  request.Bitmap = &page;
  request.SaveBitsPerPixel = 8;
  request.SaveExtra1 = reinterpret_cast<uintptr_t>(&context);
  request.PrepareBitmap = PrepareGrey;
  request.GetRow = GetGreyRow;
  request.ReleaseBitmap = ReleaseGrey;
  uint32_t lost = KernelLostWrites();
  int32_t status = filter.Save(&request);
  // A filter that never gave the working bitmap back leaves it to the host.
  if (context.Live != nullptr) FreeSaveState(context.Live);
  if (context.Refusal != nullptr) *detail = context.Refusal;
  // The filter does not read its closes' answers; the kernel counts what
  // they lost, and a file short of its bytes is no saved file.
  if (status == STATUS_SUCCESS && KernelLostWrites() != lost) {
    *detail = "the file system took only part of it";
    status = STATUS_FILE_WRITE;
  }
  return status;
}

}  // namespace qveps

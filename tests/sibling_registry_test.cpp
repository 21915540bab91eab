// The sibling registry: first-use loading through the process-wide loaders,
// no memory of a failed load, the registered entry points, and the sibling's
// status passed on unchanged.
#include <cstring>

#include "sibling_fixture.h"

using namespace siblingtest;

namespace {

// Qv_DllLoader's own fields, in its declared order, to read what was
// registered and in which order.
struct LoaderFields {
  // Compared only as an opaque pointer: the same value before and after a call means that the
  // library was not loaded again.
  void* Module;
  int32_t Count;
  struct {
    char Name[32];
    void* Address;
  } Functions[8];
};
// Compares sizes only. Two fields of equal size could trade places unnoticed, so the order above
// must be kept in step with the loader by hand.
static_assert(sizeof(LoaderFields) == sizeof(Qv_DllLoader), "loader layout");

// Refers to the live loader and not to a copy, so later registrations show through a reference
// already held.
const LoaderFields& Fields(int32_t slot) { return *reinterpret_cast<const LoaderFields*>(&SiblingLoaders[slot]); }

int32_t QV_CDECL AcceptRow(FileInfoRecord*, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
  return STATUS_SUCCESS;
}

// A load request on a small file of the test sibling's own format.
struct LoadRequest {
  // Must outlive Request, whose FileName points into this string; a copied LoadRequest would still
  // point into the original. The file's 40 bytes are the count checked later in BytesRead.
  std::u16string Name = U16(WriteFile("registry.bin", Pattern(40, 9)));
  FilterRequest Request;
  LoadRequest() {
    // A non-zero fill makes a field that is cleared or rewritten on the way visible in the byte
    // comparisons. The two fields set below are the ones given real values.
    std::memset(&Request, 0x5A, sizeof Request);
    Request.FileName = Name.c_str();
    Request.RowCallback = AcceptRow;
  }
};

TEST(SiblingRegistry, NamesEachLibraryAndItsMissingStatus) {
  const struct {
    std::u16string Name;
    int32_t Missing;
  } expected[SIBLING_COUNT] = {{u"QVPDF.DLL", -358}, {u"QVTIF.DLL", -359}, {u"QVWMF.DLL", -349}};
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) {
    EXPECT_EQ(expected[slot].Name, std::u16string(SiblingFilterTable[slot].LibraryName));
    EXPECT_EQ(expected[slot].Missing, SiblingFilterTable[slot].MissingStatus);
  }
}

TEST(SiblingRegistry, AnAbsentSiblingIsMissingEveryTimeAndTriedAgainEveryTime) {
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) {
    SCOPED_TRACE(slot);
    Plugins plugins("absent", "absent", "absent");
    KernelGuard guard;
    LoadRequest load;
    // Repeated so that a failure remembered after the first attempt could not pass for a fresh
    // one; the library placed afterwards must then load.
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(0, EnsureSiblingLoaded(slot));
      EXPECT_EQ(SiblingFilterTable[slot].MissingStatus, CallSiblingLoadDirect(slot, &load.Request));
      EXPECT_FALSE(SiblingLoaders[slot].IsLoaded());
    }
    // The library turns up: the next use loads it, as nothing remembered the failures.
    plugins.Put(slot, "present");
    EXPECT_EQ(STATUS_SUCCESS, CallSiblingLoadDirect(slot, &load.Request));
    EXPECT_TRUE(SiblingLoaders[slot].IsLoaded());
  }
}

TEST(SiblingRegistry, ASecondUseDoesNotLoadAgain) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  LoadRequest load;
  ASSERT_NE(0, EnsureSiblingLoaded(SIBLING_TIFF));
  void* module = Fields(SIBLING_TIFF).Module;
  // Were the library loaded again, it would now come from the other variant.
  plugins.Put(SIBLING_TIFF, "load-neg");
  EXPECT_NE(0, EnsureSiblingLoaded(SIBLING_TIFF));
  // The variant now in the directory would answer -77, so success shows that the library loaded
  // first is still the one called.
  EXPECT_EQ(STATUS_SUCCESS, CallSiblingLoadDirect(SIBLING_TIFF, &load.Request));
  EXPECT_EQ(module, Fields(SIBLING_TIFF).Module);
  EXPECT_EQ(3, Fields(SIBLING_TIFF).Count) << "entry points registered once";
  EXPECT_FALSE(SiblingLoaders[SIBLING_POSTSCRIPT].IsLoaded()) << "only the slot asked for is loaded";
  EXPECT_FALSE(SiblingLoaders[SIBLING_WMF].IsLoaded());
}

TEST(SiblingRegistry, RegistersInfoLoadAndSaveInThisOrder) {
  Plugins plugins("present", "no-fltload", "present");
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) {
    SCOPED_TRACE(slot);
    // Succeeds for the TIFF slot too: loading depends on the library, not on each entry point
    // being found.
    ASSERT_NE(0, EnsureSiblingLoaded(slot));
    const LoaderFields& fields = Fields(slot);
    ASSERT_EQ(3, fields.Count);
    EXPECT_STREQ("fltInfo", fields.Functions[0].Name);
    EXPECT_STREQ("fltLoad", fields.Functions[1].Name);
    EXPECT_STREQ("fltSave", fields.Functions[2].Name);
    EXPECT_NE(nullptr, fields.Functions[0].Address);
    // The TIFF slot holds the variant without fltLoad. Its name is still registered in second
    // place, but with a null address.
    EXPECT_EQ(slot != SIBLING_TIFF, fields.Functions[1].Address != nullptr);
    EXPECT_NE(nullptr, fields.Functions[2].Address) << "registered although the filter never saves through it";
  }
}

TEST(SiblingRegistry, ASiblingWithoutFltLoadIsMissingButStaysLoaded) {
  Plugins plugins("no-fltload", "no-fltload", "no-fltload");
  KernelGuard guard;
  LoadRequest load;
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) {
    SCOPED_TRACE(slot);
    // The missing status comes from the absent entry point here, not from a failed load, as the
    // next check shows.
    EXPECT_EQ(SiblingFilterTable[slot].MissingStatus, CallSiblingLoadDirect(slot, &load.Request));
    EXPECT_TRUE(SiblingLoaders[slot].IsLoaded());
    void* module = Fields(slot).Module;
    // The second call must end the same way without loading again, hence the comparison of the
    // module pointers.
    EXPECT_EQ(SiblingFilterTable[slot].MissingStatus, CallSiblingLoadDirect(slot, &load.Request));
    EXPECT_EQ(module, Fields(slot).Module);
  }
}

TEST(SiblingRegistry, PassesTheVeryRequestAndTheSiblingsStatusOn) {
  const struct {
    const char* Variant;
    int32_t Status;
  } cases[] = {{"present", STATUS_SUCCESS}, {"load-0", 0}, {"load-neg", -77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Variant);
    Plugins plugins(c.Variant, c.Variant, c.Variant);
    KernelGuard guard;
    LoadRequest load;
    // Copied before the call, so that both the caller's request and the one the sibling recorded
    // can be compared with the original, byte for byte.
    FilterRequest before = load.Request;
    EXPECT_EQ(c.Status, CallSiblingLoadDirect(SIBLING_POSTSCRIPT, &load.Request));
    EXPECT_EQ(0, std::memcmp(&before, &load.Request, sizeof before)) << "the registry changed the request";
    TestSiblingState* seen = SiblingState(SIBLING_POSTSCRIPT);
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(0, std::memcmp(&before, &seen->LoadRequest, sizeof before)) << "the sibling got another request";
    // The sibling read the whole 40-byte file, so the status comes from a real call and not from
    // the registry.
    EXPECT_EQ(40u, seen->BytesRead);
  }
}

TEST(SiblingRegistry, ASlotOutsideTheTableIsRefused) {
  Plugins plugins("present", "present", "present");
  KernelGuard guard;
  LoadRequest load;
  // The values just outside the table on both sides, then the largest and the smallest int32_t.
  for (int32_t slot : {-1, 3, 0x7FFFFFFF, int32_t(0x80000000u)}) {
    SCOPED_TRACE(slot);
    // EnsureSiblingLoaded answers 0 for a bad slot just as for an absent library; only the status
    // of the direct call tells the two apart.
    EXPECT_EQ(0, EnsureSiblingLoaded(slot));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CallSiblingLoadDirect(slot, &load.Request));
  }
  // All three libraries are present, so a slot wrongly mapped into the table would show up here as
  // loaded.
  for (int32_t slot = 0; slot < SIBLING_COUNT; ++slot) EXPECT_FALSE(SiblingLoaders[slot].IsLoaded());
}

}  // namespace

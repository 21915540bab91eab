// What a test sibling saw on its last calls, for the suites that drive the
// filter through it. The test siblings describe and load a format of their
// own: any bytes at all, shown to the host as rows of TEST_SIBLING_ROW_BYTES.
#ifndef TEST_SIBLING_H
#define TEST_SIBLING_H

#include "qvhost.h"

enum : uint32_t {
  TEST_SIBLING_ROW_BYTES = 16,
  TEST_SIBLING_FORMAT = 9999,  // the Format their fltInfo stores
  TEST_SIBLING_NAME_CHARS = 1024,
  TEST_SIBLING_MAX_INPUT = 1u << 26,
};

struct TestSiblingState {
  int32_t InfoCalls;
  int32_t LoadCalls;
  // The last call's view of its input.
  int32_t OpenedHandle;    // what FileOpen gave
  int32_t PositionAtOpen;  // FileSeek(handle, 0, current) right after the open
  int32_t EndPosition;     // FileSeek(handle, 0, end): the size it learnt
  int32_t StartPosition;   // FileSeek(handle, 0, start)
  int32_t CloseResult;
  uint32_t BytesRead;
  uint32_t Checksum;  // FNV-1a of the bytes read
  // The last fltLoad: its request as received, and the name it held.
  FilterRequest LoadRequest;
  char16_t LoadFileName[TEST_SIBLING_NAME_CHARS];
  void* CallbackSlotsDuringLoad[10];
};

// FNV-1a, 32 bits: what the siblings store in FileInfoRecord::Reserved0.
inline uint32_t TestSiblingChecksum(const uint8_t* bytes, uint32_t count) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// Exported by every test sibling.
typedef TestSiblingState*(QV_CDECL* TestSiblingStateFn)();
#define TEST_SIBLING_STATE_ENTRY "qvTestSiblingState"

#endif

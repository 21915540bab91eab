// What the suites of libqveps's C API share: a context that goes with its
// scope, the bundled sample, and a picture decoded whole.
#ifndef QVEPS_TESTS_LIBQVEPS_SUPPORT_H
#define QVEPS_TESTS_LIBQVEPS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qveps.h"
#include "testhost.h"

namespace libqvepstest {

struct Ctx {
  Ctx() : C(qveps_ctx_new()) {}
  ~Ctx() { qveps_ctx_free(C); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  qveps_ctx* C;
};

inline std::string Sample() { return testhost::SourceDir() + "/samples/picture.eps"; }

inline std::vector<uint8_t> Decode(qveps_ctx* ctx, int format) {
  size_t size = 0;
  EXPECT_EQ(QVEPS_OK, qveps_decoded_image_size(ctx, format, &size)) << qveps_last_error(ctx);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(QVEPS_OK, qveps_decode_image(ctx, out.data(), out.size(), format, 0)) << qveps_last_error(ctx);
  return out;
}

}  // namespace libqvepstest

#endif

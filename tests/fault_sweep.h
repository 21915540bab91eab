// The fault sweep: a scenario runs once with the kernel working, counting the
// calls the filter makes of each operation; then once more for every one of
// those calls, with that call failing: a null allocation, a failed open, a
// failed or short read, a failed or short write, a failed seek. Each run must
// answer a documented status and leave no allocation, no open handle, no
// changed callback slot and no "eps" temporary file behind.
#ifndef FAULT_SWEEP_H
#define FAULT_SWEEP_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "testhost.h"

namespace faultsweep {

// One way of failing a call: the operation and how it fails.
struct FaultKind {
  QvDiagOp Op;
  QvFaultMode Mode;
  const char* Name;
};

inline const FaultKind kFaultKinds[] = {
    {QV_OP_MEMALLOC, QV_FAULT_FAIL, "null allocation"}, {QV_OP_FILEOPEN, QV_FAULT_FAIL, "failed open"},
    {QV_OP_FILEREAD, QV_FAULT_FAIL, "failed read"},     {QV_OP_FILEREAD, QV_FAULT_SHORT, "short read"},
    {QV_OP_FILEWRITE, QV_FAULT_FAIL, "failed write"},   {QV_OP_FILEWRITE, QV_FAULT_SHORT, "short write"},
    {QV_OP_FILESEEK, QV_FAULT_FAIL, "failed seek"},
};

// Handed to a scenario: Call runs the entry point under the fault of this
// run and checks what it leaves. A scenario prepares its host (files opened,
// records filled) before Call and tidies up after it; only the kernel calls
// inside Call are counted and failed.
class FaultSweep {
 public:
  int32_t Call(const std::function<int32_t()>& entry) {
    testhost::KernelSnapshot before = testhost::Snapshot();
    QvDiagResetCounts();
    if (kind_ != nullptr) QvDiagSetFault(kind_->Op, nth_, kind_->Mode);
    int32_t status = entry();
    QvDiagClearFaults();
    uint64_t reached = kind_ != nullptr ? QvDiagCallCount(kind_->Op) : 0;
    for (int op = 0; op < QV_OP_COUNT; ++op) counts_[op] = QvDiagCallCount(QvDiagOp(op));
    SCOPED_TRACE(Where());
    testhost::ExpectSameKernel(before);
    if (kind_ != nullptr) {
      EXPECT_GE(reached, nth_) << "the planned fault was never reached";
      EXPECT_TRUE(allowed_.count(status)) << "status " << status << " is not one the call may answer";
    }
    ++calls_;
    status_ = status;
    return status;
  }

  // Runs the scenario with the kernel working, then once for every call of
  // every kind. The working run must answer expected. Returns the number of
  // failure points covered; Points() has them by kind.
  uint64_t Run(const std::function<void(FaultSweep&)>& scenario, int32_t expected, const std::set<int32_t>& allowed) {
    allowed_ = allowed;
    kind_ = nullptr;
    nth_ = 0;
    scenario(*this);
    EXPECT_EQ(1, calls_) << "the scenario must make exactly one Call";
    EXPECT_EQ(expected, status_) << "the scenario fails with the kernel working";
    uint64_t working[QV_OP_COUNT];
    for (int op = 0; op < QV_OP_COUNT; ++op) working[op] = counts_[op];
    uint64_t total = 0;
    for (const FaultKind& kind : kFaultKinds) {
      points_[&kind - kFaultKinds] = working[kind.Op];
      for (uint64_t n = 1; n <= working[kind.Op]; ++n) {
        kind_ = &kind;
        nth_ = n;
        calls_ = 0;
        scenario(*this);
        EXPECT_EQ(1, calls_) << Where();
        ++total;
        if (::testing::Test::HasFatalFailure()) return total;
      }
    }
    kind_ = nullptr;
    return total;
  }

  // Failure points of the last Run, one entry per kFaultKinds.
  uint64_t Points(size_t kind) const { return points_[kind]; }
  std::string Summary() const {
    std::string text;
    for (size_t k = 0; k < sizeof kFaultKinds / sizeof kFaultKinds[0]; ++k)
      text += std::string(k ? ", " : "") + kFaultKinds[k].Name + " " + std::to_string(points_[k]);
    return text;
  }

 private:
  std::string Where() const {
    if (kind_ == nullptr) return "kernel working";
    return std::string(kind_->Name) + " at call " + std::to_string(nth_);
  }

  const FaultKind* kind_ = nullptr;
  uint64_t nth_ = 0;
  std::set<int32_t> allowed_;
  uint64_t counts_[QV_OP_COUNT] = {};
  uint64_t points_[sizeof kFaultKinds / sizeof kFaultKinds[0]] = {};
  int calls_ = 0;
  int32_t status_ = 0;
};

}  // namespace faultsweep

#endif

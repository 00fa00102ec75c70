// The GoogleTest side of the fake platform; the rest of it builds without
// GoogleTest, for the fake DLLs of the Windows ABI test.
#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace tavlo::test {

namespace {

void AddTestFailure(const std::string& message) { ADD_FAILURE() << message; }

// Any test binary that links the guard reports stray releases as they happen.
const bool kHandlerInstalled = [] {
    Platform::Get().SetFailureHandler(AddTestFailure);
    return true;
}();

}  // namespace

LedgerGuard::LedgerGuard() {
    (void)kHandlerInstalled;
    Platform::Get().SetFailureHandler(AddTestFailure);
    Platform::Get().Reset();
}

LedgerGuard::~LedgerGuard() {
    const std::string problems = Platform::Get().ReleaseProblems();
    EXPECT_EQ(problems, "") << "release ledger";
    Platform::Get().Reset();
}

}  // namespace tavlo::test

// Faults injected into the real program through the test-only build
// (vorendil_faults, configured with -DVORENDIL_FAULT_INJECTION=ON): the
// message boxes it shows and how each answer ends or continues the run.
//
// FAULT-INJECTION TESTS GO HERE. Until that program exists these tests are
// skipped; VORENDIL_E2E_FAULTS names it (CMake sets it when the target is
// there).
#include <cstdlib>

#include "program_fixture.h"

using namespace e2e;

namespace {

std::string faults_path() {
    const char* v = std::getenv("VORENDIL_E2E_FAULTS");
    if (v && *v)
        return v;
#ifdef VORENDIL_E2E_FAULTS
    return VORENDIL_E2E_FAULTS;
#else
    return "";
#endif
}

class faults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (faults_path().empty())
            GTEST_SKIP() << "vorendil_faults is not built (configure with -DVORENDIL_FAULT_INJECTION=ON)";
    }
    session s;
};

TEST_F(faults, program_is_available) { SUCCEED(); }

} // namespace

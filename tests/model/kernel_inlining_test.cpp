// The vector kernels are compiled once per instruction set from shared
// helpers that must all be inlined: a helper the compiler leaves out of line
// is compiled for the baseline set, which is slow, and a vector passed to it
// by value crosses between two calling conventions and arrives as garbage
// (a fault seen once in the pair-term kernel's sums). The program's symbol
// table shows any such helper.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace korvendal {
namespace {

TEST(KernelInlining, NoHelperOfTheVectorKernelsIsLeftOutOfLine) {
  const std::string command = std::string("nm -C '") + KORVENDAL_BINARY + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) symbols += buffer;
  if (symbols.empty()) GTEST_SKIP() << "nm not available";
  // The per-set entry points are there; the helpers they are built from are not.
  ASSERT_NE(symbols.find("sums_avx512"), std::string::npos);
  for (const char* helper : {"sums_kernel", "rc_terms_kernel", "fill_cache_kernel", "pixel_sums", "rc_terms_wide",
                             "AboutZero::", "AboutCentres::", "geometry_kernel", "apply_kernel"}) {
    EXPECT_EQ(symbols.find(helper), std::string::npos) << helper << " is compiled out of line";
  }
}

}  // namespace
}  // namespace korvendal

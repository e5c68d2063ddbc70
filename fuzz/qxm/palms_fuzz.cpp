// Property: CalcPalmTfms and TestPalms take any 21 points and any side byte
// without a crash or a sanitizer report, and points of sane magnitude give
// finite poses (input format in palms_input.h).
#include <cstdint>
#include <cstdlib>

#include "palms_input.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  palms_input::Outputs out;
  if (!palms_input::Run(data, size, out)) return 0;
  if (!out.primedFinite) std::abort();
  if (out.sane && !palms_input::Finite(out.calc)) std::abort();
  if (out.sane && (!palms_input::Finite(out.testA) || !palms_input::Finite(out.testB))) std::abort();
  return 0;
}

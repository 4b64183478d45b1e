// The free-format record reader over arbitrary text: the first bytes choose
// a sequence of read statements (value kinds and counts, whole-line reads,
// skips, reads that may meet the end of the file), the rest is the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>

#include "core/errors.h"
#include "textio/record_reader.h"

using namespace korvendal;

namespace {

void one_statement(RecordReader& r, FuzzedDataProvider& p) {
  int i[3] = {};
  float f[3] = {};
  double d = 0.0;
  std::string t1, t2;
  const std::size_t len = p.ConsumeIntegralInRange<std::size_t>(0, 120);
  switch (p.ConsumeIntegralInRange(0, 9)) {
    case 0: r.read(i[0]); break;
    case 1: r.read(f[0], f[1], f[2]); break;
    case 2: r.read(text(t1, len), f[0], f[1], text(t2, 15), i[0], i[1], f[2]); break;
    case 3: r.read(d, i[0], text(t1, len)); break;
    case 4: r.read_or_end(f[0], f[1], i[2]); break;
    case 5: r.skip_line(); break;
    case 6: r.read_line(t1, len); break;
    case 7: r.read_first_char(); break;
    case 8: r.read(); break;
    default: r.read_or_end(text(t1, len)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  std::string program = p.ConsumeBytesAsString(p.ConsumeIntegralInRange<std::size_t>(0, 64));
  std::istringstream in(p.ConsumeRemainingBytesAsString());
  FuzzedDataProvider steps(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
  RecordReader r(in, "fuzz input");
  try {
    do {
      one_statement(r, steps);
    } while (steps.remaining_bytes() > 0);
  } catch (const InputError&) {
  }
  return 0;
}

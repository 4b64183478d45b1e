// The format writer: an arbitrary format text, then items of the kinds and
// values the input chooses, rendered by the format and in free format; the
// check of item kinds against the format agrees with rendering.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "textio/format.h"
#include "textio/free_format.h"

using namespace korvendal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const std::string text = p.ConsumeRandomLengthString(200);
  std::vector<std::string> texts;
  std::vector<FormatItem> items;
  texts.reserve(16);
  const int n = p.ConsumeIntegralInRange(0, 16);
  for (int k = 0; k < n; ++k) {
    switch (p.ConsumeIntegralInRange(0, 3)) {
      case 0: items.emplace_back(p.ConsumeIntegral<int>()); break;
      case 1: items.emplace_back(p.ConsumeFloatingPoint<float>()); break;
      case 2: items.emplace_back(p.ConsumeFloatingPoint<double>()); break;
      default:
        texts.push_back(p.ConsumeRandomLengthString(40));
        items.emplace_back(std::string_view(texts.back()));
        break;
    }
  }
  try {
    const Format format(text);
    std::vector<ItemKind> kinds;
    for (const FormatItem& item : items) kinds.push_back(item_kind(item));
    // The check made when the program is built must agree with rendering.
    const bool matches = format.matches(kinds.data(), kinds.size());
    bool rendered = true;
    std::string out;
    try {
      format.render_into(out, items.data(), items.size());
    } catch (const std::invalid_argument&) {
      rendered = false;
    }
    if (matches != rendered) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  (void)render_free(items.data(), items.size());
  return 0;
}

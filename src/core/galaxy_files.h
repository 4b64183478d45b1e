// The names a grid row gives one galaxy: its observed spectrum,
// configuration, base and masks files, its extinction law and its output
// file. The grid row, the input settings and the headers of the result and
// step files all refer to the same six names, declared once here.
#pragma once

#include <string>

namespace korvendal {

struct GalaxyFiles {
  std::string arq_obs;         // 100 characters, as the grid row gives them
  std::string arq_config;
  std::string arq_base;
  std::string arq_masks;
  std::string red_law_option;  // 3 characters
  std::string arq_out;
};

}  // namespace korvendal

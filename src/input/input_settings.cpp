/*
 * Joins a directory prefix and a file name at fixed width, cutting both, then drops the trailing
 * blanks.
 */
#include "input/input_settings.h"

#include "textio/text.h"

namespace korvendal {

std::string path_in_dir(const std::string& dir_prefix, const std::string& name) {
  const std::string joined = fixed_text(dir_prefix + fixed_text(name, kPathLength), kPathLength);
  return std::string(trim_right(joined));
}

}  // namespace korvendal

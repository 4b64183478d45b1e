#include "run/output_exists.h"

#include <fstream>
#include <iostream>

#include "run/errors.h"
#include "run/grid.h"
#include "textio/format.h"

namespace korvendal {

bool output_exists_test(const std::string& result_path, const std::string& arq_out) {
  const std::string name = open_name(result_path);
  if (std::ifstream(name).is_open()) {
    static const Format kSkip("(a,a)");
    write(std::cout, kSkip, " OOPS! arq_out already exists!! Skipping ", arq_out);
    return true;
  }
  std::ofstream placeholder(name);
  static const Format kLine("(a)");
  write(placeholder, kLine, "This file will be overwritten in a few minutes...");
  placeholder.close();
  if (!placeholder) throw InputError(name, 0, "cannot create the result file");
  return false;
}

}  // namespace korvendal

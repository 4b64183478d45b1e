#include "input/abort_file.h"

#include <fstream>
#include <iostream>

#include "run/errors.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {

void abandon_galaxy(const std::string& arq_out, const std::string& arq_obs, const std::string& reason) {
  static const Format kName("(a,a)");
  static const Format kLine("(a)");
  const std::string obs = fixed_text(arq_obs, kPathLength);
  std::cout << reason;
  write(std::cout, kName, "## arq_obs = ", obs);
  write(std::cout, kLine, "## Run aborted & silly file produced :(");

  const std::string path(trim_right(arq_out));
  std::ofstream out(path, std::ios::trunc);
  out << reason;
  write(out, kName, "## arq_obs = ", obs);
  write(out, kLine, "## Run aborted:(");
  out.close();
  // A batch that cannot write its files must not go on as if it could.
  if (!out) {
    write_free(std::cout, " [MAIN] OOPS! Could not write the abort file ", path);
    throw FatalStop("abort file not written");
  }
}

}  // namespace korvendal

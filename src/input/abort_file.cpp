#include "input/abort_file.h"

#include <iostream>
#include <ostream>

#include "core/console.h"
#include "core/errors.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/output_files.h"
#include "textio/text.h"

namespace korvendal {

void abandon_galaxy(const std::string& arq_out, const std::string& arq_obs, const std::string& reason) {
  static constexpr Format kName("(a,a)");
  static constexpr Format kLine("(a)");
  const std::string obs = fixed_text(arq_obs, kPathLength);
  console() << reason;
  write(console(), kName, "## arq_obs = ", obs);
  write(console(), kLine, "## Run aborted & silly file produced :(");

  // Written whole under a temporary name and renamed, like a result: a
  // kill or a full disk never leaves a file cut short (or empty) under the
  // name, which a skip-mode run would take for a finished galaxy.
  const std::string path(trim_right(arq_out));
  try {
    ReplacingFile file(path);
    std::ostream& out = file.stream();
    out << reason;
    write(out, kName, "## arq_obs = ", obs);
    write(out, kLine, "## Run aborted:(");
    file.commit();
  } catch (const InputError&) {
    // A batch that cannot write its files must not go on as if it could.
    write_free(console(), " [MAIN] OOPS! Could not write the abort file ", path);
    throw FatalStop("abort file not written");
  }
}

void abandon_galaxy(const InputSettings& s, const std::string& reason) {
  if (s.abort_text == nullptr) {
    abandon_galaxy(s.arq_out, s.arq_obs, reason);
    return;
  }
  static constexpr Format kName("(a,a)");
  static constexpr Format kLine("(a)");
  const std::string obs = fixed_text(s.arq_obs, kPathLength);
  console() << reason;
  write(console(), kName, "## arq_obs = ", obs);
  write(console(), kLine, "## Run aborted & silly file produced :(");
  *s.abort_text = reason + render(kName, "## arq_obs = ", obs) + render(kLine, "## Run aborted:(");
}

}  // namespace korvendal

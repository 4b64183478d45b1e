// The skip mode of a run: a galaxy whose output file (the result file, or
// the step file of a posterior-sampling run) already exists is not fitted
// again, and a galaxy about to be fitted marks its output file at once with
// a placeholder, so that another run over the same grid skips it too. The
// placeholder names the process that owns it; a placeholder whose owner
// ran on this host and runs no more was left by a run that was killed, and
// does not stop the galaxy from being fitted.
#pragma once

#include <string>

#include "textio/output_files.h"

namespace korvendal {

// The first line of every placeholder.
inline constexpr const char* kPlaceholderText = "This file will be overwritten in a few minutes...";

// The two lines of the placeholder of process `owner`.
std::string placeholder_text(const ProcessIdentity& owner);

// The owner named by a placeholder's content; false when `content` is not a
// whole placeholder with its owner line.
bool placeholder_owner(const std::string& content, ProcessIdentity& owner);

// This run's placeholder of one galaxy. When the galaxy ends without its
// output file (abandoned, a stop of the run, SIGTERM or SIGINT), the
// placeholder is removed; an output file that took its place, or a
// placeholder that another run put there meanwhile, is left alone.
class Placeholder {
 public:
  Placeholder() = default;
  ~Placeholder();
  Placeholder(const Placeholder&) = delete;
  Placeholder& operator=(const Placeholder&) = delete;

  // Records that `path` holds this run's placeholder with `content`.
  void hold(std::string path, std::string content);
  // Forgets the path without touching the file: the name is another's.
  void let_go();
  bool held() const { return !path_.empty(); }

 private:
  std::string path_;
  std::string content_;
  RemovedOnStop removal_;
};

// Returns true when `output_path` (a 100-character path) names an existing
// file that is not a stale placeholder: writes the skip message naming
// `arq_out` and leaves the file untouched. Otherwise puts this run's
// placeholder there, held by `placeholder`, and returns false; a stale
// placeholder is replaced after a message that says so. Of several runs
// that find one stale placeholder, only one replaces it; the others find
// its new placeholder. A placeholder that cannot be created throws
// InputError naming it.
bool output_exists_test(const std::string& output_path, const std::string& arq_out, Placeholder& placeholder);

}  // namespace korvendal

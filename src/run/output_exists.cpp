#include "run/output_exists.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/console.h"
#include "run/grid.h"
#include "textio/format.h"

namespace korvendal {

namespace {

// The start of a file: enough to tell a placeholder, never more.
std::string file_start(const std::string& name) {
  std::ifstream in(name);
  std::string text(512, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string placeholder_text(const ProcessIdentity& owner) {
  return std::string(kPlaceholderText) + "\nOwner: process " + std::to_string(owner.pid) + " (start " +
         std::to_string(owner.start) + ") on host " + owner.host + "\n";
}

bool placeholder_owner(const std::string& content, ProcessIdentity& owner) {
  std::istringstream in(content);
  std::string first;
  std::string second;
  if (!std::getline(in, first) || first != kPlaceholderText) return false;
  // The owner line is whole only with its line end.
  if (!std::getline(in, second) || in.eof()) return false;
  long pid = 0;
  unsigned long long start = 0;
  char host[256] = {};
  if (std::sscanf(second.c_str(), "Owner: process %ld (start %llu) on host %255s", &pid, &start, host) != 3)
    return false;
  owner.pid = pid;
  owner.start = start;
  owner.host = host;
  return true;
}

Placeholder::~Placeholder() {
  if (path_.empty()) return;
  if (file_start(path_) == content_) remove_file(path_);
}

void Placeholder::hold(std::string path, std::string content) {
  path_ = std::move(path);
  content_ = std::move(content);
  removal_.arm(path_, content_);
}

void Placeholder::let_go() {
  removal_.disarm();
  path_.clear();
  content_.clear();
}

bool output_exists_test(const std::string& output_path, const std::string& arq_out, Placeholder& placeholder) {
  const std::string name = open_name(output_path);
  const std::string mine = placeholder_text(this_process());
  ProcessIdentity owner;
  Liveness owner_state = Liveness::kRunning;
  // Held before it is written: a stop signal between the file taking the
  // name and the hold would otherwise leave it behind. Only a file that
  // holds exactly this run's text is ever removed.
  placeholder.hold(name, mine);
  // Each turn sees the name change (another run took a stale placeholder
  // over, or its file went); a few turns settle any real race.
  for (int turn = 0; turn < 8; ++turn) {
    if (create_new_file(name, mine)) return false;

    // A placeholder whose owner on this host has gone was left by a run that
    // was killed: its galaxy has no result yet.
    const std::string seen = file_start(name);
    const bool is_placeholder = placeholder_owner(seen, owner);
    owner_state = is_placeholder ? liveness(owner) : Liveness::kRunning;
    if (owner_state != Liveness::kGone) break;
    // Only the run that replaces the placeholder it judged fits the galaxy.
    if (replace_file_if(name, seen, mine)) {
      static constexpr Format kStale("(a,a)");
      write(console(), kStale,
            " Stale placeholder of process " + std::to_string(owner.pid) + " on host " + owner.host +
                ", which no longer runs: fitting ",
            arq_out);
      return false;
    }
    owner_state = Liveness::kRunning;
  }

  placeholder.let_go();
  static constexpr Format kSkip("(a,a)");
  write(console(), kSkip, " OOPS! arq_out already exists!! Skipping ", arq_out);
  // Whether a process of another host still runs cannot be told from here.
  if (owner_state == Liveness::kUnknown) {
    static constexpr Format kElsewhere("(a)");
    write(console(), kElsewhere,
          "   (a placeholder of process " + std::to_string(owner.pid) + " on host " + owner.host +
              ": delete it if that run has ended)");
  }
  return true;
}

}  // namespace korvendal

// Reading back the values an end-to-end test checks from a result file.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvendal::testing {

// The number in front of the line labelled `label`.
inline float labelled_value(const std::string& result, const std::string& label) {
  const std::size_t at = result.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << label;
    return 0.0f;
  }
  const std::size_t line_start = result.rfind('\n', at) + 1;
  return std::stof(result.substr(line_start, at - line_start));
}

// One row of the population table of the best model.
struct PopulationRow {
  int j = 0;
  float x_percent = 0.0f;
  float age = 0.0f;
};

inline std::vector<PopulationRow> population_table(const std::string& result) {
  std::vector<PopulationRow> rows;
  const std::size_t heading = result.find("# j     x_j(%)");
  if (heading == std::string::npos) {
    ADD_FAILURE() << "no population table";
    return rows;
  }
  std::istringstream in(result.substr(heading));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream fields(line);
    PopulationRow row;
    float mini, mcor;
    fields >> row.j >> row.x_percent >> mini >> mcor >> row.age;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace korvendal::testing

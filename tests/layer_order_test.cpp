// The folders of src/ form layers, each of which may include only itself and
// the layers below it:
//
//   core < textio < model < input < sampler < results < run < main.cpp
//
// This test reads every source and header and names each include that
// points up the order, or into a folder the order does not place.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::array<const char*, 7> kLayers = {"core", "textio", "model", "input", "sampler", "results", "run"};

// Rank of a folder in the order; -1 for a folder it does not place.
int rank_of(const std::string& folder) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// The includes of `text` (a file of folder `folder`, shown as `name`) that
// break the order, one "name:line: ..." each. Includes of the form
// "folder/file" are project includes, and so are <folder/file> ones whose
// folder is a layer (the compiler finds those too: src/ is on its include
// path); other angle includes are the system's. The entry point, in no
// folder (folder ""), may include every layer.
std::vector<std::string> upward_includes(const std::string& name, const std::string& folder,
                                         const std::string& text) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*(?:"([^"/]+)/[^"]*"|<([^>/]+)/[^>]*>))");
  const int own = folder.empty() ? static_cast<int>(kLayers.size()) : rank_of(folder);
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::smatch m;
    if (!std::regex_search(line, m, kInclude)) continue;
    const bool angle = m[2].matched;
    const std::string target = angle ? m[2] : m[1];
    const int r = rank_of(target);
    if (angle && r < 0) continue;
    if (own < 0) {
      found.push_back(name + ":" + std::to_string(n) + ": folder " + folder + " has no place in the layer order");
      break;
    }
    if (r < 0) {
      found.push_back(name + ":" + std::to_string(n) + ": includes " + target + "/, which has no place in the layer order");
    } else if (r > own) {
      found.push_back(name + ":" + std::to_string(n) + ": " + folder + " includes " + line.substr(line.find_first_of("\"<")) +
                      " from the higher layer " + target);
    }
  }
  return found;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LayerOrder, NoSourceIncludesAHigherLayer) {
  const std::filesystem::path src = std::filesystem::path(KORVENDAL_SOURCE_DIR) / "src";
  ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
  std::vector<std::string> found;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
    const auto rel = std::filesystem::relative(p, src);
    const std::string folder = std::distance(rel.begin(), rel.end()) > 1 ? rel.begin()->string() : "";
    const auto here = upward_includes("src/" + rel.generic_string(), folder, read_file(p));
    found.insert(found.end(), here.begin(), here.end());
    ++files;
  }
  EXPECT_GT(files, 50);
  std::sort(found.begin(), found.end());
  std::string report;
  for (const auto& f : found) report += f + "\n";
  EXPECT_TRUE(found.empty()) << "includes against the layer order (core < textio < model < input < sampler < "
                                "results < run < main.cpp):\n"
                             << report;
}

TEST(LayerOrder, TheCheckNamesFileAndLineOfEveryBreak) {
  struct Case {
    const char* folder;
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"sampler", "#include \"core/errors.h\"\n#include \"model/fit_state.h\"\n#include \"sampler/chains.h\"\n", {}},
      {"sampler", "#include <vector>\n\n#include \"results/pdf_output.h\"\n",
       {"f:3: sampler includes \"results/pdf_output.h\" from the higher layer results"}},
      {"core", "  # include \"run/errors.h\" // why\n", {"f:1: core includes \"run/errors.h\" // why from the higher layer run"}},
      {"model", "#include \"gadgets/x.h\"\n", {"f:1: includes gadgets/, which has no place in the layer order"}},
      {"gadgets", "#include \"core/limits.h\"\n", {"f:1: folder gadgets has no place in the layer order"}},
      {"", "#include \"run/run_loop.h\"\n", {}},
      {"input", "// #include \"run/x.h\" in a comment is not an include\n#include \"fuzz_support.h\"\n", {}},
      {"model", "#include <sys/stat.h>\n#include <core/limits.h>\n#include <run/grid.h>\n",
       {"f:3: model includes <run/grid.h> from the higher layer run"}},
      {"core", "#include<sampler/chains.h>\n", {"f:1: core includes <sampler/chains.h> from the higher layer sampler"}},
  };
  for (const Case& c : cases) EXPECT_EQ(upward_includes("f", c.folder, c.text), c.expected) << c.text;
}

}  // namespace

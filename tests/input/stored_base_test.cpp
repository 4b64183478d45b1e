// A galaxy whose base file, base folder and resampling settings are those of
// the galaxy before it, with no file changed, takes the base that galaxy
// read: its records and its console lines are those of a whole read. Any
// change of a file or a setting makes it read the base again.
#include "input/stored_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"
#include "input_fixture.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;
using testing_input::CoutCapture;
using testing_input::linear_rows;
using testing_input::quiet_settings;
using testing_input::ScratchDir;

// What the preparation of a galaxy leaves that comes from its base.
struct Prepared {
  std::string console;
  int N_base = 0;
  int Nl_base = 0;
  int i_FastBC03_FLAG = 0;
  std::vector<float> ol_base;
  std::vector<float> f_base;  // whole pixel rows over the synthesis grid
  std::vector<float> f_obase;
  std::vector<std::string> component_base;
  std::vector<float> age_base;
  std::vector<float> Mstars;
  std::vector<int> YAV_flag;

  bool operator==(const Prepared&) const = default;
};

// Three elements on a grid of 1200 rows 1 A apart (3900 .. 5099); the first
// fast scheme reverts at the first element, with its warning.
class StoredBaseTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  InputSettings s = quiet_settings(dir.dir());
  std::unique_ptr<FitState> st = make_run_state();
  // A state that reads every base whole, as a process of its own would.
  std::unique_ptr<FitState> alone = make_run_state();
  int rows = 1200;
  float step = 1.0f;

  void SetUp() override {
    element("a.txt", 2.0f, 0.0f);
    element("b.txt", 1.0f, 0.001f);
    element("c.txt", 3.0f, -0.001f);
    s.arq_base = dir.write("three.base", "3\na.txt 1e9 0.02 A 1 0 0\nb.txt 1e10 0.02 B 0 1 0\nc.txt 5e9 0.008 C 1 0 0\n");
    dir.write("obs.txt", linear_rows(3900.0f, 0.5f, 2400, 50.0f, 0.01f));
    dir.write("masks.txt", "0\n");
    s.arq_obs = "obs.txt";
    s.arq_masks = "masks.txt";
    s.arq_out = dir.file("galaxy.out");
    s.i_FastBC03_FLAG = 1;
    s.i_verbose_main = 1;
    alone->stored_base->enabled = false;
    settle();
  }

  void element(const std::string& name, float a, float b) {
    dir.write(name, "# model\n" + linear_rows(3900.0f, step, rows, a, b));
  }

  // Files written a while ago, as a base library is: the content times of
  // every file of the folder an hour back.
  void settle() {
    for (const auto& f : fs::directory_iterator(dir.dir())) {
      fs::last_write_time(f.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

  // One galaxy's input stage, as the driver runs it.
  Prepared prepare(FitState& state) try {
    state.reset_for_galaxy(1.0f);
    float llow_SN = 4400.0f;
    float lupp_SN = 4600.0f;
    Prepared p;
    {
      CoutCapture out;
      read_spectral_input(state, s, llow_SN, lupp_SN);
      EXPECT_EQ(prepare_spectral_input(state, s, llow_SN, lupp_SN), PreparedSpectra::kReady);
      p.console = out.text();
    }
    const PreparedInput& in = *state.prepared_input;
    p.N_base = state.base.N_base;
    p.Nl_base = in.Nl_base;
    p.i_FastBC03_FLAG = in.i_FastBC03_FLAG;
    p.ol_base.assign(in.ol_base.begin(), in.ol_base.begin() + in.Nl_base);
    p.f_base.assign(state.base.f_base.begin(), state.base.f_base.begin() + Nb_max * in.Nl_syn);
    p.f_obase.assign(state.obase.f_obase.begin(), state.obase.f_obase.begin() + Nb_max * in.Nl_base);
    p.component_base.assign(in.component_base.begin(), in.component_base.begin() + p.N_base);
    p.age_base.assign(state.age_and_met.age_base.begin(), state.age_and_met.age_base.begin() + p.N_base);
    p.Mstars.assign(in.Mstars.begin(), in.Mstars.begin() + p.N_base);
    p.YAV_flag.assign(state.yav_stuff.YAV_flag.begin(), state.yav_stuff.YAV_flag.begin() + p.N_base);
    return p;
  } catch (const InputError& e) {
    ADD_FAILURE() << e.file() << ": " << e.what();
    return {};
  }
};

// On a grid of 14000 rows 0.1 A apart (3900 .. 5299.9) every element reaches
// the row limit, whose warning its reading writes.
TEST_F(StoredBaseTest, UnchangedBaseComesFromTheStore) {
  rows = 14000;
  step = 0.1f;
  SetUp();
  const Prepared first = prepare(*st);
  ASSERT_NE(first.console.find("BUG! N > Nl_max"), std::string::npos);
  ASSERT_NE(first.console.find("Reverting to i_FastBC03_FLAG = 0"), std::string::npos);
  ASSERT_EQ(first.i_FastBC03_FLAG, 0);
  const Prepared second = prepare(*st);
  const Prepared third = prepare(*st);
  EXPECT_EQ(st->stored_base->reads, 1);
  EXPECT_EQ(st->stored_base->reuses, 2);
  EXPECT_TRUE(second == first);
  EXPECT_EQ(second.console, first.console);
  EXPECT_TRUE(third == first);

  st->stored_base->enabled = false;
  EXPECT_TRUE(prepare(*st) == first);
  EXPECT_EQ(st->stored_base->reads, 2);
}

// Each change between two galaxies of a run: the second reads its base again
// and is prepared as a galaxy of its own would be.
TEST_F(StoredBaseTest, AnyChangedFileOrSettingMakesTheBaseReadAgain) {
  // The file `from` with the last digit of its last flux changed, written
  // as `to` with the content time of `from`: the same size and times.
  const auto altered_copy = [this](const std::string& from, const std::string& to) {
    std::string text = testing_input::read_file(dir.file(from));
    const std::size_t digit = text.find_last_of("0123456789");
    text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
    const fs::file_time_type t = fs::last_write_time(dir.file(from));
    dir.write(to, text);
    fs::last_write_time(dir.file(to), t);
  };
  const struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a spectrum rewritten in place, same size and content time", [&] { altered_copy("b.txt", "b.txt"); }},
      {"a spectrum replaced by another file of the same size and content time",
       [&] {
         altered_copy("c.txt", "new.txt");
         fs::rename(dir.file("new.txt"), dir.file("c.txt"));
       }},
      {"the base file rewritten",
       [&] {
         dir.write("three.base", "3\nc.txt 1e9 0.02 A 1 0 0\nb.txt 1e10 0.02 B 0 1 0\na.txt 5e9 0.008 C 1 0 0\n");
         settle();
       }},
      {"another base file",
       [&] {
         s.arq_base = dir.write("other.base", "2\nb.txt 1e10 0.02 B 1 1 0\na.txt 5e9 0.008 C 1 0 0\n");
         settle();
       }},
      {"another base folder",
       [&] {
         fs::create_directory(dir.file("copy"));
         for (const char* f : {"a.txt", "b.txt", "c.txt"}) fs::copy_file(dir.file(f), dir.file(std::string("copy/") + f));
         s.dir_base = dir.dir() + "copy/";
       }},
      {"another synthesis step", [&] { s.dl = 2.0f; }},
      {"another cushion", [&] { s.dl_cushion = 20.0f; }},
      {"another fit range", [&] { s.l_fin = 4900.0f; }},
      {"another resampling scheme", [&] { s.i_FastBC03_FLAG = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InputSettings original = s;
    const long long reads = st->stored_base->reads;
    prepare(*st);
    c.change();
    const Prepared second = prepare(*st);
    EXPECT_EQ(st->stored_base->reads, reads + 2);
    EXPECT_EQ(st->stored_base->reuses, 0);
    EXPECT_TRUE(second == prepare(*alone));
    s = original;
    SetUp();
  }
}

// A read of files whose content changed moments ago is not kept: a second
// change within the same tick of the file system's clock would not show.
TEST_F(StoredBaseTest, FilesJustWrittenAreReadAgain) {
  element("b.txt", 1.0f, 0.001f);
  prepare(*st);
  prepare(*st);
  EXPECT_EQ(st->stored_base->reads, 2);
  settle();
  prepare(*st);
  prepare(*st);
  EXPECT_EQ(st->stored_base->reads, 3);
  EXPECT_EQ(st->stored_base->reuses, 1);
}

}  // namespace
}  // namespace korvendal

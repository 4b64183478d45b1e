// The compiled core of the Python package: one galaxy fitted from numpy
// arrays to the texts of its result, with the C++ system's own checks,
// preparation, stages and result writer. The interpreter's lock is released
// while a fit runs; each Fitter holds one fit's whole state, so fits in
// different threads, each with its own Fitter, run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/errors.h"
#include "input/input_settings.h"
#include "input/masks.h"
#include "input/prepared_input.h"
#include "model/fit_state.h"
#include "run/config.h"
#include "run/galaxy_fit.h"
#include "run/memory_fit.h"
#include "run/run_state.h"
#include "textio/text.h"

namespace py = pybind11;
using namespace korvendal;

namespace {

// Every setting of the configuration file, by its name in the file's layout.
#define KORVENDAL_CONFIG_FIELDS \
  X(REAL, l_norm) \
  X(REAL, llow_norm) \
  X(REAL, lupp_norm) \
  X(REAL, AV_low) \
  X(REAL, AV_upp) \
  X(REAL, YAV_low) \
  X(REAL, YAV_upp) \
  X(REAL, fn_low) \
  X(REAL, fn_upp) \
  X(REAL, v0_low) \
  X(REAL, v0_upp) \
  X(REAL, vd_low) \
  X(REAL, vd_upp) \
  X(TEXT, clip_method_option) \
  X(REAL, sig_clip_threshold) \
  X(REAL, wei_nsig_threshold) \
  X(REAL, dl_cushion) \
  X(REAL, fobs_cut) \
  X(INT, n_gauss) \
  X(INT, i_verbose_main) \
  X(INT, i_verbose) \
  X(INT, i_SkipObsHeaderLine) \
  X(INT, i_FastBC03_FLAG) \
  X(INT, i_FitPowerLaw) \
  X(REAL, alpha_PowerLaw) \
  X(INT, i_SkipExistingOutfiles) \
  X(INT, N_chains) \
  X(REAL, xmax_PopVector) \
  X(INT, i_RescaleEps) \
  X(INT, i_AdaptAlpha) \
  X(REAL, alpha_base) \
  X(INT, i_MoveOneParOnly) \
  X(INT, i_AdaptEpsAV) \
  X(INT, i_MoveWorstPar) \
  X(REAL, prob_MoveWorstPar) \
  X(INT, i_HelpPopVectorMove2Average) \
  X(REAL, prob_HelpPopVectorMove2Average) \
  X(INT, i_HelpAVYAVMove2Average) \
  X(REAL, prob_HelpAVYAVMove2Average) \
  X(INT, NRC_AV_Default) \
  X(REAL, Temp_ini_FF) \
  X(REAL, Temp_fin_FF) \
  X(REAL, fini_eps_FF) \
  X(REAL, ffin_eps_FF) \
  X(REAL, R_ini_FF) \
  X(REAL, R_fin_FF) \
  X(INT, i_GR_Method_FF) \
  X(INT, N_loops_FF) \
  X(INT, i_Worst2Best_FF) \
  X(REAL, fN_sim_FF) \
  X(REAL, fNmax_steps_FF) \
  X(REAL, eff_target_FF) \
  X(REAL, R_BI) \
  X(INT, i_GR_Method_BI) \
  X(TEXT, EXOs_PopVector_option) \
  X(TEXT, EXOs_method_option) \
  X(REAL, EX0s_Threshold) \
  X(REAL, Temp_ini_EX0s) \
  X(REAL, Temp_fin_EX0s) \
  X(REAL, fini_eps_EX0s) \
  X(REAL, ffin_eps_EX0s) \
  X(REAL, R_ini_EX0s) \
  X(REAL, R_fin_EX0s) \
  X(INT, i_GR_Method_EX0s) \
  X(INT, N_loops_EX0s) \
  X(INT, i_Worst2Best_EX0s) \
  X(REAL, fN_sim_EX0s) \
  X(REAL, fNmax_steps_EX0s) \
  X(REAL, eff_target_EX0s) \
  X(INT, i_EX0sScaleSteps) \
  X(INT, i_EX0sFreezeKin) \
  X(REAL, fN_base_FreezeKin) \
  X(REAL, fN_base_min) \
  X(INT, i_FastFit) \
  X(REAL, fast_spread_dchi2)

// The declared lengths of the text options.
std::size_t text_length(const std::string& name) {
  if (name == "clip_method_option") return 6;
  if (name == "EXOs_PopVector_option") return 3;
  // This is also the answer for a name not tested above, so a new TEXT option of another length
  // needs its own test here.
  return 5;  // EXOs_method_option
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using IntArray = py::array_t<int, py::array::c_style | py::array::forcecast>;

// How a call into the core ended, for the Python side to raise.
struct Failure {
  // Stays empty when the body ended without an exception; callers test this before they use the
  // results.
  std::string kind;  // "", "input", "stop", "memory", "internal"
  // The file and line are filled from an InputError; the other kinds leave them "" and 0.
  std::string file;
  int line = 0;
  std::string what;
};

// Creates Python objects, so the interpreter's lock must be held: callers that release it take it
// back before calling this.
py::dict failure_dict(const Failure& f, const std::string& console_text) {
  py::dict d;
  d["error"] = f.kind;
  d["file"] = f.file;
  d["line"] = f.line;
  d["what"] = f.what;
  d["console"] = console_text;
  return d;
}

// Runs the body with the thread's console collected, turning the core's
// exceptions into a Failure.
template <typename Body>
Failure guarded(std::ostringstream& console_text, Body&& body) {
  Failure f;
  // Lives until the function returns, so messages written before an exception are still in
  // console_text for the caller.
  ConsoleRedirect redirect(console_text);
  try {
    body();
  } catch (const InputError& e) {
    f = {"input", e.file(), e.line(), e.what()};
  } catch (const FatalStop& e) {
    f = {"stop", "", 0, e.what()};
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand before the general one or
    // it would be reported as "internal".
    f = {"memory", "", 0, "out of memory"};
  } catch (const std::exception& e) {
    f = {"internal", "", 0, e.what()};
  }
  return f;
}

// Keeps the fit state and the GalaxyFit from one fit to the next, so a series of fits allocates
// them once. Since fit uses both with the interpreter's lock released, two threads must not be
// inside the same Fitter at once.
class Fitter {
 public:
  Fitter() = default;

  // Copies the scalars and texts into a MemoryGalaxy, points it at the array data, runs
  // fit_in_memory without the interpreter's lock and returns a dict. A missing key or a failed
  // cast happens before guarded starts, so it reaches Python as an exception and not through the
  // "error" entry.
  py::dict fit(const py::dict& run, const py::dict& row, const Config& config, FloatArray l, FloatArray f,
               py::object err, py::object flag, const py::dict& base, FloatArray mask_low, FloatArray mask_upp,
               FloatArray mask_weight) {
    MemoryGalaxy m;
    m.run.N_fits = 1;
    m.run.idum = run["idum"].cast<int>();
    m.run.llow_SN = run["llow_SN"].cast<float>();
    m.run.lupp_SN = run["lupp_SN"].cast<float>();
    m.run.l_ini = run["l_ini"].cast<float>();
    m.run.l_fin = run["l_fin"].cast<float>();
    m.run.dl = run["dl"].cast<float>();
    m.run.fscale_chi2 = run["fscale_chi2"].cast<float>();
    m.run.fit_mode = fixed_text(run["fit_mode"].cast<std::string>(), 3);
    // Derived from whether the array was passed, so these switches cannot disagree with the null
    // pointers set for err and flag below.
    m.run.IsErrSpecAvailable = err.is_none() ? 0 : 1;
    m.run.IsFlagSpecAvailable = flag.is_none() ? 0 : 1;
    m.row.arq_obs = row["arq_obs"].cast<std::string>();
    m.row.arq_config = row["arq_config"].cast<std::string>();
    m.row.arq_base = row["arq_base"].cast<std::string>();
    m.row.arq_masks = row["arq_masks"].cast<std::string>();
    m.row.red_law_option = row["red_law_option"].cast<std::string>();
    m.row.arq_out = row["arq_out"].cast<std::string>();
    m.row.v0_ini = row["v0_ini"].cast<float>();
    m.row.vd_ini = row["vd_ini"].cast<float>();
    m.config = config;

    // The cast may build a new converted array, and m keeps just a raw pointer into it. These
    // named objects hold the data until the fit is over; a temporary would leave the pointer
    // dangling.
    FloatArray err_a = err.is_none() ? FloatArray() : err.cast<FloatArray>();
    FloatArray flag_a = flag.is_none() ? FloatArray() : flag.cast<FloatArray>();
    // The pixel count comes from l alone, and no other length is handed on, so f, err and flag
    // must be as long as l.
    m.n = static_cast<int>(l.size());
    m.l = l.data();
    m.f = f.data();
    m.err = err.is_none() ? nullptr : err_a.data();
    m.flag = flag.is_none() ? nullptr : flag_a.data();

    // The keys are the ones read_base_file fills in, so its dict can be passed here unchanged. As
    // with err_a, these locals own the data that m.base points to.
    FloatArray bl = base["l"].cast<FloatArray>();
    FloatArray bf = base["f"].cast<FloatArray>();
    FloatArray age = base["age"].cast<FloatArray>();
    FloatArray Z = base["Z"].cast<FloatArray>();
    FloatArray Mstars = base["Mstars"].cast<FloatArray>();
    IntArray yav = base["YAV_flag"].cast<IntArray>();
    FloatArray aFe = base["aFe"].cast<FloatArray>();
    std::vector<std::string> component = base["component"].cast<std::vector<std::string>>();
    std::vector<std::string> name = base["name"].cast<std::vector<std::string>>();
    // The number of elements is taken from age and the number of wavelengths from l; f must hold
    // N_base rows of Nl values, and the other columns N_base values each.
    m.base.N_base = static_cast<int>(age.size());
    m.base.Nl = static_cast<int>(bl.size());
    m.base.l = bl.data();
    m.base.f = bf.data();
    m.base.age = age.data();
    m.base.Z = Z.data();
    m.base.Mstars = Mstars.data();
    m.base.YAV_flag = yav.data();
    m.base.aFe = aFe.data();
    m.base.component = component.data();
    m.base.name = name.data();

    // Three parallel arrays counted by mask_low; an empty one means zero masks.
    m.N_masks = static_cast<int>(mask_low.size());
    m.llow_mask = mask_low.data();
    m.lupp_mask = mask_upp.data();
    m.mask_weight = mask_weight.data();

    std::ostringstream console_text;
    // Declared outside the guarded body because it is read afterwards. If the fit throws, the
    // assignment does not happen and out keeps its initial contents.
    MemoryFitOutput out;
    Failure failure;
    {
      // Until this block closes, no Python object may be created or touched. The body works on raw
      // pointers and C++ strings, and the lock is back before failure_dict builds the dict.
      py::gil_scoped_release release;
      failure = guarded(console_text, [&] {
        // Made at the first fit, and again after a fit that failed: the
        // program never goes on after a failure, so neither does a state.
        if (!st_) st_ = make_run_state();
        if (!g_) g_ = std::make_unique<GalaxyFit>();
        out = fit_in_memory(*st_, *g_, m);
      });
      // Applies to every kind of failure, an input error included. Both objects are dropped
      // together, so the next fit does not pair a new state with a used GalaxyFit.
      if (!failure.kind.empty()) {
        st_.reset();
        g_.reset();
      }
    }
    py::dict d = failure_dict(failure, console_text.str());
    // Separate from "error": a fit can return normally and still be "aborted". Callers should look
    // at "error" first, since after an exception this entry reflects just the initial value of
    // out.
    d["end"] = out.end == GalaxyEnd::kDone ? "done" : "aborted";
    // Passed as bytes because a std::string would be decoded as UTF-8 on its way to Python, which
    // fails on other encodings.
    d["result"] = py::bytes(out.result);
    d["steps"] = py::bytes(out.steps);
    d["certificate"] = py::bytes(out.certificate);
    d["abort"] = out.abort;
    return d;
  }

 private:
  // Both pointers are null until the first fit, so constructing a Fitter allocates no tables.
  std::unique_ptr<FitState> st_;
  std::unique_ptr<GalaxyFit> g_;
};

py::dict read_config_file(const std::string& path) {
  Config c;
  std::ostringstream console_text;
  const Failure failure = guarded(console_text, [&] { read_config(path, c); });
  py::dict d = failure_dict(failure, console_text.str());
  // Set even after a failure, when it holds whatever read_config had stored before it threw;
  // "error" tells the two cases apart.
  d["config"] = c;
  return d;
}

// Takes the Config by value, so anything the checks write stays in this copy and the caller's
// object is unchanged.
py::dict check_config(Config c) {
  std::ostringstream console_text;
  const Failure failure = guarded(console_text, [&] {
    check_l_norm(c);
    check_config_options(c);
  });
  return failure_dict(failure, console_text.str());
}

// Reads the base into a temporary fit state, then copies the used part of its tables into numpy
// arrays that outlive that state.
py::dict read_base_file(const std::string& arq_base, const std::string& dir_base) {
  std::ostringstream console_text;
  std::unique_ptr<FitState> st;
  Failure failure;
  {
    py::gil_scoped_release release;
    failure = guarded(console_text, [&] {
      st = make_run_state();
      read_base_tables(*st, arq_base, dir_base);
    });
  }
  py::dict d = failure_dict(failure, console_text.str());
  // After a failure the dict has no table entries, and st may still be null if make_run_state
  // itself threw.
  if (!failure.kind.empty()) return d;
  const PreparedInput& in = *st->prepared_input;
  const int N_base = st->base.N_base;
  const int Nl = in.Nl_base;
  FloatArray l(Nl);
  std::copy_n(in.ol_base.begin(), Nl, l.mutable_data());
  FloatArray f({N_base, Nl});
  float* fp = f.mutable_data();
  for (int j = 0; j < N_base; ++j) {
    // Rearranges from the state's own layout, given by base_index, to one row per element. With Nl
    // = 4300, pixel 5 of element 2 lands at 2 * 4300 + 5 = 8605. The cast comes before the product
    // so that it is not formed in int.
    for (int i = 0; i < Nl; ++i) fp[static_cast<std::size_t>(j) * Nl + i] = st->obase.f_obase[base_index(j, i)];
  }
  // Copies the first N_base entries, the part in use, into an array that owns its data; a view
  // would dangle once st is destroyed on return.
  auto column = [N_base](const float* v) {
    FloatArray a(N_base);
    std::copy_n(v, N_base, a.mutable_data());
    return a;
  };
  IntArray yav(N_base);
  std::copy_n(st->yav_stuff.YAV_flag.begin(), N_base, yav.mutable_data());
  std::vector<std::string> component(in.component_base.begin(), in.component_base.begin() + N_base);
  std::vector<std::string> name(in.base_path.begin(), in.base_path.begin() + N_base);
  d["l"] = l;
  d["f"] = f;
  d["age"] = column(st->age_and_met.age_base.data());
  d["Z"] = column(st->age_and_met.Z_base.data());
  d["Mstars"] = column(in.Mstars.data());
  d["YAV_flag"] = yav;
  d["aFe"] = column(in.aFe_base.data());
  d["component"] = component;
  d["name"] = name;
  return d;
}

py::dict read_masks_file(const std::string& path) {
  std::ostringstream console_text;
  std::unique_ptr<FitState> st;
  const Failure failure = guarded(console_text, [&] {
    st = make_run_state();
    InputSettings s;
    // The whole path goes in as the file name, while dir_masks keeps its default.
    s.arq_masks = path;
    read_masks(*st, s);
  });
  py::dict d = failure_dict(failure, console_text.str());
  if (!failure.kind.empty()) return d;
  const PreparedInput& in = *st->prepared_input;
  const int n = in.N_masks;
  // With no masks these are three empty arrays and the copies do nothing.
  FloatArray low(n), upp(n), weight(n);
  std::copy_n(in.llow_mask.begin(), n, low.mutable_data());
  std::copy_n(in.lupp_mask.begin(), n, upp.mutable_data());
  std::copy_n(in.mask_weight.begin(), n, weight.mutable_data());
  d["low"] = low;
  d["upp"] = upp;
  d["weight"] = weight;
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of korvendal: fits from arrays in memory.";

  py::class_<Config> config(m, "Config");
  config.def(py::init<>());
  // Assigning a Config in Python shares one object; this serves copy.copy, and the method below
  // does the same by name.
  config.def("__copy__", [](const Config& c) { return Config(c); });
  config.def("copy", [](const Config& c) { return Config(c); });
  py::list fields;
// Each kind macro both binds the member and records its name and type. X(REAL, l_norm) becomes a
// read-write attribute "l_norm" and the tuple ("l_norm", "float"). The macros use the local names
// config and fields, so the list must be expanded inside this function.
#define REAL(name) config.def_readwrite(#name, &Config::name); fields.append(py::make_tuple(#name, "float"));
#define INT(name) config.def_readwrite(#name, &Config::name); fields.append(py::make_tuple(#name, "int"));
// Text options go through a setter so that an assigned string gets its declared length from
// fixed_text: 6 for clip_method_option, for instance. A plain def_readwrite would store it as
// given.
#define TEXT(name)                                                                                  \
  config.def_property(                                                                              \
      #name, [](const Config& c) { return c.name; },                                               \
      [](Config& c, const std::string& v) { c.name = fixed_text(v, text_length(#name)); });        \
  fields.append(py::make_tuple(#name, "str"));
// The first argument of each entry picks the macro, so a new setting needs just one line in the
// list, and CONFIG_FIELDS keeps the order of that list.
#define X(kind, name) kind(name)
  KORVENDAL_CONFIG_FIELDS
#undef X
#undef TEXT
#undef INT
#undef REAL
  m.attr("CONFIG_FIELDS") = fields;

  py::class_<Fitter>(m, "Fitter")
      .def(py::init<>())
      .def("fit", &Fitter::fit);
  m.def("read_config", &read_config_file);
  m.def("check_config", &check_config);
  m.def("read_base", &read_base_file);
  m.def("read_masks", &read_masks_file);
  m.def("state_bytes", &fit_state_bytes);
}

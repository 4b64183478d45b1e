// The console banners that announce each fitting stage of a galaxy, and the
// lines written when a stage is not needed. The caller writes them only
// when i_verbose_main > 0.
#pragma once

#include <ostream>
#include <string_view>

#include "run/config.h"
#include "sampler/fit_loop.h"

namespace korvendal {

void write_first_fits_banner(std::ostream& out, const Config& c, int i_GR_Method);

void write_refit_banner(std::ostream& out, const Config& c, int Ntot_cliped, const FitSchedule& s,
                        int i_GR_Method);

// The clipping left every pixel in: no re-fit.
void write_no_refit_line(std::ostream& out, const Config& c, int Ntot_cliped);

void write_burn_in_banner(std::ostream& out, const FitSchedule& s, int i_GR_Method);

// The first fits already ended burned in: no final burn-in.
void write_burn_in_over_line(std::ostream& out);

void write_freeze_in_banner(std::ostream& out, float alpha, const FitSchedule& s, int i_GR_Method);

// arq_out is written at its full 100 characters.
void write_pdf_sampling_banner(std::ostream& out, int N_FreezeIn, const FitSchedule& s, std::string_view arq_out);

void write_reduced_base_banner(std::ostream& out, const Config& c, const FitSchedule& s, int i_GR_Method);

}  // namespace korvendal

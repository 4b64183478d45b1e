/*
 * Turns the mean and scatter of the weighted pixels in the S/N window into the four reported
 * ratios. One pass over the flux settles the window, widening it if needed, and a second pass
 * takes the mean error over whatever window resulted. Pixel weights and normalised flux must
 * therefore be in place before the call.
 */
#include "input/signal_to_noise.h"

#include <iostream>

#include "core/console.h"
#include "input/prepared_input.h"
#include "input/window_stats.h"
#include "textio/format.h"

namespace korvendal {

void widen_sn_window(float& llow_SN, float& lupp_SN, float l_first, float l_last) {
  static constexpr Format kWidened("(a,f8.2,a,f8.2,a,f8.2,a,f8.2,a)");
  write(console(), kWidened, "**> ATT: no usable pixel in the S/N window ", llow_SN, " -", lupp_SN,
        " A: widened to ", l_first, " -", l_last, " A for this galaxy");
  // Overwritten only after the message, which still has to print the old limits.
  llow_SN = l_first;
  lupp_SN = l_last;
}

void measure_signal_to_noise(FitState& st, const InputSettings& s, float& llow_SN,
                             float& lupp_SN) {
  PreparedInput& in = *st.prepared_input;
  const int n = in.Nl_syn;
  const float* l = in.ol_obs.data();
  const float* w = st.obs.wei_obs.data();
  float aveF = 0.0f;
  float sigF = 0.0f;
  stats4sn(n, l, in.of_obs.data(), w, llow_SN, lupp_SN, aveF, sigF);
  if (sigF <= 0.0f) {
    widen_sn_window(llow_SN, lupp_SN, l[0], l[n - 1]);
    stats4sn(n, l, in.of_obs.data(), w, llow_SN, lupp_SN, aveF, sigF);
  }
  float aveE = 0.0f;
  float sigE = 0.0f;
  stats4sn(n, l, in.oerr_obs.data(), w, llow_SN, lupp_SN, aveE, sigE);

  in.SN_snwin = aveF / sigF;
  // The flux is normalised, so 1 stands for its level: aveF = 0.8 and sigF = 0.04 give 20 above
  // and 25 here.
  in.SN_normwin = 1.0f / sigF;
  in.SNerr_snwin = aveF / aveE;
  in.SNerr_normwin = 1.0f / aveE;
  if (s.i_verbose_main > 0) {
    static constexpr Format kSN("(a,f8.3,2x,f8.3,a)");
    write(console(), kSN, "    S/N     = ", in.SN_snwin, in.SN_normwin,
          "     in S/N & norm. windows");
    write(console(), kSN, "    S/N_err = ", in.SNerr_snwin, in.SNerr_normwin,
          "     in S/N & norm. windows");
  }
}

}  // namespace korvendal

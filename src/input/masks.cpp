/*
 * Stores the mask windows in the prepared input, from the masks file or from a caller's arrays,
 * and turns them into one weight per synthesis pixel. Both loaders accept up to Nl_max windows and
 * report the same console lines. The weighting also reads the base grid, the observed wavelengths
 * and the resampled flags, so all of these must be in place before it runs.
 */
#include "input/masks.h"

#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/prepared_input.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/record_reader.h"
#include "textio/text.h"

namespace korvendal {

void read_masks(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  const std::string path = path_in_dir(s.dir_masks, s.arq_masks);
  RecordReader r(path);
  int N_masks = 0;
  r.read_setting("N_masks", N_masks);
  // Tested before the count is stored or a window is read, so the loop cannot run past the tables.
  // A count of 0 is valid and reads no window.
  if (N_masks > Nl_max) {
    write_free(console(), " [MAIN] OOPS! N_masks > Nl_max: ", N_masks, Nl_max);
    write_free(console(), " [MAIN] masks-file = ", fixed_text(path, kPathLength));
    throw FatalStop("more mask windows than the tables hold");
  }
  in.N_masks = N_masks;
  static constexpr std::string_view kValues[] = {"llow_mask", "lupp_mask", "mask_weight"};
  for (int k = 0; k < N_masks; ++k) {
    r.read_record(RecordNames{"mask window", k + 1, kValues}, in.llow_mask[k], in.lupp_mask[k],
                  in.mask_weight[k]);
  }
  if (s.i_verbose_main > 0) {
    static constexpr Format kRead("(a,a45,a,i3)");
    static constexpr Format kDir("(a,a)");
    write(console(), kRead, "**> Read masks file: ", fixed_text(s.arq_masks, kPathLength),
          " N_masks = ", N_masks);
    write(console(), kDir, "    from dir = ", s.dir_masks);
  }
}

void take_masks(FitState& st, const InputSettings& s, int N_masks, const float* llow, const float* lupp,
                const float* weight) {
  PreparedInput& in = *st.prepared_input;
  if (N_masks > Nl_max) {
    write_free(console(), " [MAIN] OOPS! N_masks > Nl_max: ", N_masks, Nl_max);
    write_free(console(), " [MAIN] masks-file = ", fixed_text(s.arq_masks, kPathLength));
    throw FatalStop("more mask windows than the tables hold");
  }
  in.N_masks = N_masks;
  for (int k = 0; k < N_masks; ++k) {
    in.llow_mask[k] = llow[k];
    in.lupp_mask[k] = lupp[k];
    in.mask_weight[k] = weight[k];
  }
  if (s.i_verbose_main > 0) {
    static constexpr Format kRead("(a,a45,a,i3)");
    static constexpr Format kDir("(a,a)");
    write(console(), kRead, "**> Read masks file: ", fixed_text(s.arq_masks, kPathLength),
          " N_masks = ", N_masks);
    write(console(), kDir, "    from dir = ", s.dir_masks);
  }
}

void build_pixel_weights(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  const float base_low = in.ol_base[0] + s.dl_cushion;
  const float base_upp = in.ol_base[in.Nl_base - 1] - s.dl_cushion;
  const float data_low = in.l_file[0];
  const float data_upp = in.l_file[in.Nl_obs_file - 1];
  for (int i = 0; i < in.Nl_syn; ++i) {
    const float l = in.ol_obs[i];
    float m = 1.0f;
    for (int k = 0; k < in.N_masks; ++k) {
      // Both ends belong to the window, and a later window replaces an earlier one: with 5000-5100
      // at weight 0 followed by 5050-5200 at weight 2, the pixel at 5075 gets 2.
      if (in.llow_mask[k] <= l && l <= in.lupp_mask[k]) m = in.mask_weight[k];
    }
    // The order of these tests is their precedence: 0 replaces a window's weight, -2 replaces 0,
    // and kNoDataMask replaces them all.
    if (l < s.l_ini || l > s.l_fin) m = 0.0f;
    if (l < base_low || l > base_upp) m = 0.0f;
    if (in.oflag_obs[i] > 1.0f) m = -2.0f;
    if (l < data_low || l > data_upp) m = kNoDataMask;
    in.f_mask[i] = m;
  }
}

}  // namespace korvendal

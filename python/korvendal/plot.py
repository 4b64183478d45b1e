"""korvendal-plot: one PNG picture of a korvendal result file or PDF step file.

A result file gives a page with
  * the observed spectrum and the best model, pixels left out of the fit
    (weight 0: masked windows, outside the base), flagged bad in the input
    and clipped as outliers marked in their own colours;
  * the residual (observed - model) below it, with the same marks;
  * the light fractions x_j and the mass fractions M_j against the age of the
    base elements, one colour per metallicity;
  * a title with the galaxy, v0, vd, AV and chi2/Nl_eff.

A PDF step file gives histograms of the sampled quantities (mean log ages,
metallicities, AV, log mass and log chi2) with their median and the 16th
and 84th percentiles.

Usage: korvendal-plot FILE [FILE ...] [-o OUT.png]
Without -o each picture is written beside its file, as FILE.png.
Each picture written is reported on standard error ("FILE -> OUT.png").
Exit status: 0 on success, 2 when a file cannot be read (one line naming it;
an abort file, written when its galaxy was abandoned, is named as such with
its reason).
"""

import argparse
import os
import sys
from typing import List, Optional

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import files as korvendal_files  # noqa: E402
from . import io as korvendal_io  # noqa: E402

EXIT_BAD_INPUT = 2

MARKS = [  # (key, label, colour, marker)
    ("masked", "left out (weight 0)", "0.6", "|"),
    ("flagged", "flagged bad in input", "tab:orange", "x"),
    ("clipped", "clipped", "tab:red", "o"),
]
# Above this many base elements the fractions are drawn as an age x [M/H]
# map: bars would be too thin to read.
MAP_ABOVE = 20
# Fitted data set the flux range; flagged and masked data widen it up to
# this many times the fitted span, and points beyond are drawn at the edge.
Y_WIDEN = 0.5
MH_LABEL = r"[M/H] = log $Z/Z_\odot$"


def _pixel_classes(wei):
    return {
        "fitted": wei > 0,
        "masked": wei == 0,
        "flagged": wei == korvendal_io.WEI_FLAGGED,
        "clipped": wei == korvendal_io.WEI_CLIPPED,
        "nodata": wei == korvendal_io.WEI_NO_DATA,
    }


def _title_name(result):
    name = result.header.get("arq_obs") or os.path.basename(result.path)
    return os.path.basename(name)


def _runs(sel):
    """(first, last) index pairs of the runs of True in `sel`."""
    idx = np.flatnonzero(sel)
    if len(idx) == 0:
        return []
    breaks = np.flatnonzero(np.diff(idx) > 1)
    starts = np.concatenate([[idx[0]], idx[breaks + 1]])
    ends = np.concatenate([idx[breaks], [idx[-1]]])
    return list(zip(starts, ends))


def _flux_range(fobs, fsyn, cls):
    """The flux range of the spectrum panel: every pixel with data, flagged
    or not, unless a few wild ones would squash the fitted spectrum; then
    the fitted range widened by Y_WIDEN of its span on each side."""
    fitted = cls["fitted"]
    data = ~cls["nodata"]
    base = np.concatenate([fobs[fitted], fsyn[fitted]]) if fitted.any() else fobs[data]
    base = base[np.isfinite(base)]
    every = np.concatenate([fobs[data], fsyn[data]])
    every = every[np.isfinite(every)]
    if len(base) == 0:
        base = every if len(every) else np.array([0.0, 1.0])
    lo, hi = base.min(), base.max()
    span = hi - lo if hi > lo else 1.0
    if len(every):
        lo = max(every.min(), lo - Y_WIDEN * span)
        hi = min(every.max(), hi + Y_WIDEN * span)
    span = hi - lo if hi > lo else 1.0
    return lo - 0.06 * span, hi + 0.06 * span


def _warning_flags(h):
    flags = [("i_Clip_Bug_FLAG", 1, "clipping undone (too few pixels left)"),
             ("i_RC_Crash_FLAG", 1, "extinction series of the fast chi2 too short"),
             ("i_Burn_In_FLAG", 0, "final burn-in did not converge")]
    values = [h.get(name) for name, _, _ in flags]
    raised = [text for (name, bad, text), v in zip(flags, values) if v == bad]
    shown = "/".join("?" if v is None else str(v) for v in values)
    return f"warning flags (Clip-Bug/RC-Crash/Burn-In) {shown}: " + ("; ".join(raised) if raised else "none raised")


def _title(result, row, means):
    h = result.header
    z = f"z = {row['z']:.5f}" if row and row.get("z") is not None else "z unknown (no korvendal-prep table)"
    vd = f"vd = {h['vd_min']:.1f} km/s"
    if row and row.get("fwhm_inst_rest"):
        c = korvendal_io.result_corrected_dispersion(result, row["fwhm_inst_rest"])
        fix = f"{c.vd_corrected:.1f}" if c.defined else "undefined: vd below it"
        vd += f" ({fix} corrected for {c.sigma_inst:+.1f} km/s instrumental)"
    line1 = (f"{_title_name(result)}    {z}    v0 = {h['v0_min']:.1f} km/s    {vd}    "
             f"AV = {h['AV_min']:.3f} mag    chi2/Nl_eff = {h['chi2/Nl_eff']:.3f}")

    def mean(m, field):
        value, spread = getattr(m, field), getattr(m, field + "_spread")
        return f"{value:.2f}" + (f" \u00b1 {spread:.2f}" if np.isfinite(spread) else "")
    line2 = ("mean log age/yr: light {}, mass {}    mean [M/H]: light {}, mass {}\n"
             "(\u00b1 spread over {} chains; [M/H] = log Z/Z\u2609, Z\u2609 = {:g})").format(
        mean(means["light"], "log_age"), mean(means["mass"], "log_age"), mean(means["light"], "mh"),
        mean(means["mass"], "mh"), h.get("N_chains", "?"), korvendal_io.SOLAR_Z)
    line3 = (f"{h.get('N_base', '?')} base elements, Nl_eff = {h.get('Nl_eff', '?')} pixels fitted, "
             f"S/N = {h.get('SN_snwin', np.nan):.1f} in {h.get('llow_SN', np.nan):.0f}-{h.get('lupp_SN', np.nan):.0f} A, "
             f"adev = {h.get('adev', np.nan):.2f}%, file {os.path.basename(result.path)}")
    return "\n".join([line1, line2, line3, _warning_flags(h)])


def _plot_spectrum(ax_sp, ax_res, result):
    sp = result.spectrum
    lam, fobs, fsyn, wei = sp["l_obs"], sp["f_obs"], sp["f_syn"], sp["wei"]
    cls = _pixel_classes(wei)
    data = ~cls["nodata"]
    fitted = cls["fitted"]

    ax_sp.plot(np.where(data, lam, np.nan), np.where(data, fobs, np.nan), color="black", lw=0.7, label="observed")
    ax_sp.plot(lam, fsyn, color="tab:blue", lw=0.9, label="model")
    lo, hi = _flux_range(fobs, fsyn, cls)
    ax_sp.set_ylim(lo, hi)
    pad = 0.06 * (hi - lo) / 1.12
    resid = fobs - fsyn
    ax_res.axhline(0.0, color="tab:blue", lw=0.8)
    ax_res.plot(np.where(fitted, lam, np.nan), np.where(fitted, resid, np.nan), color="black", lw=0.6)
    other = data & ~fitted
    ax_res.plot(np.where(other, lam, np.nan), np.where(other, resid, np.nan), color="0.75", lw=0.6)
    r = resid[fitted] if fitted.any() else resid[data]
    sd = np.nanstd(r) if len(r) else np.nan
    rlim = 4.0 * sd if np.isfinite(sd) and sd > 0 else 1.0
    for key, label, colour, marker in MARKS:
        sel = cls[key]
        if not sel.any():
            continue
        text = f"{label} ({int(sel.sum())})"
        if key == "masked":
            ax_sp.plot(lam[sel], np.full(sel.sum(), lo + 0.5 * pad), ls="none", marker=marker, ms=6, color=colour,
                       label=text)
            continue
        ax_sp.plot(lam[sel], np.clip(fobs[sel], lo, hi), ls="none", marker=marker, ms=4, mfc="none", color=colour,
                   label=text)
        # Outliers beyond the residual panel are drawn at its edge.
        ax_res.plot(lam[sel], np.clip(resid[sel], -0.96 * rlim, 0.96 * rlim), ls="none", marker=marker, ms=4,
                    mfc="none", color=colour)
    # Data beyond the flux range: a triangle at the edge, pointing out.
    for edge, sel, marker in ((hi, data & (fobs > hi), "^"), (lo, data & (fobs < lo), "v")):
        if sel.any():
            ax_sp.plot(lam[sel], np.full(sel.sum(), edge), ls="none", marker=marker, ms=5, color="tab:purple",
                       clip_on=False, label=f"beyond the panel ({int(sel.sum())})" if edge == hi or
                       not (data & (fobs > hi)).any() else None)
    runs = _runs(cls["nodata"])
    step = np.median(np.diff(lam)) if len(lam) > 1 else 1.0
    for k, (a, b) in enumerate(runs):
        for ax in (ax_sp, ax_res):
            ax.axvspan(lam[a] - step / 2, lam[b] + step / 2, facecolor="none", edgecolor="0.55", hatch="///",
                       lw=0.0, label=f"no data ({int(cls['nodata'].sum())})" if k == 0 and ax is ax_sp else None)
    ax_res.set_ylim(-rlim, rlim)
    h = result.header
    ax_sp.set_ylabel(f"flux / fobs_norm\n(fobs_norm = {h.get('fobs_norm', np.nan):.4g} input units)")
    ax_res.set_ylabel("observed - model")
    ax_res.set_xlabel("rest-frame wavelength (\u00c5)")
    ax_sp.legend(loc="lower left", bbox_to_anchor=(0.0, 1.01), fontsize=8, ncol=7, frameon=False,
                 borderaxespad=0.0)
    plt.setp(ax_sp.get_xticklabels(), visible=False)
    ax_sp.set_xlim(lam.min(), lam.max())


def _elements(result):
    pop = result.population
    real = (pop["age_j"] > 0) & (pop["Z_j"] > 0)
    logage = np.full(pop["age_j"].shape, np.nan)
    logage[real] = np.log10(pop["age_j"][real])
    mh = np.full(pop["Z_j"].shape, np.nan)
    mh[real] = np.log10(pop["Z_j"][real] / korvendal_io.SOLAR_Z)
    return real, logage, mh


def _edges(centres):
    if len(centres) == 1:
        return np.array([centres[0] - 0.1, centres[0] + 0.1])
    mid = (centres[1:] + centres[:-1]) / 2.0
    return np.concatenate([[centres[0] - (mid[0] - centres[0])], mid, [centres[-1] + (centres[-1] - mid[-1])]])


def _plot_fraction_map(fig, ax, result, column, name, mean):
    pop = result.population
    real, logage, mh = _elements(result)
    ages = np.unique(np.round(logage[real], 4))
    mets = np.unique(np.round(mh[real], 4))
    grid = np.zeros((len(mets), len(ages)))
    for j in np.flatnonzero(real):
        grid[np.searchsorted(mets, round(mh[j], 4)), np.searchsorted(ages, round(logage[j], 4))] += pop[column][j]
    # Elements without any fraction stay white, apart from small ones.
    cmap = plt.get_cmap("magma_r").copy()
    cmap.set_bad("white")
    image = ax.pcolormesh(_edges(ages), _edges(mets), np.ma.masked_less_equal(grid, 0.0), cmap=cmap, vmin=0.0,
                          vmax=max(grid.max(), 1e-9), shading="flat", edgecolors="0.9", linewidth=0.3)
    fig.colorbar(image, ax=ax, pad=0.015, fraction=0.05).set_label(f"{name} (%)", fontsize=9)
    for i, m in enumerate(mets):
        for k, a in enumerate(ages):
            if grid[i, k] >= 5.0:
                ax.text(a, m, f"{grid[i, k]:.0f}", ha="center", va="center", fontsize=6,
                        color="white" if grid[i, k] > 0.6 * grid.max() else "black")
    ax.errorbar([mean.log_age], [mean.mh], xerr=[np.nan_to_num(mean.log_age_spread)],
                yerr=[np.nan_to_num(mean.mh_spread)], marker="*", ms=12, mfc="tab:cyan", mec="black", mew=0.8,
                ecolor="tab:cyan", ls="none", label="weighted mean (\u00b1 chain spread)")
    ax.set_yticks(mets)
    ax.set_yticklabels([f"{m:+.2f}" for m in mets], fontsize=8)
    ax.set_xlabel("log age of the base element (yr)")
    ax.set_ylabel(MH_LABEL)
    total = np.nansum(pop[column][real])
    ax.set_title(f"{name}: sum {total:.1f}%", fontsize=10)
    ax.legend(loc="lower left", bbox_to_anchor=(0.0, 1.07), fontsize=8, frameon=False, borderaxespad=0.0)


def _plot_fraction_bars(ax, result, column, name, mean, with_legend):
    pop = result.population
    real, logage, mh = _elements(result)
    metals = sorted(set(np.round(mh[real], 4)))
    colours = plt.get_cmap("viridis")(np.linspace(0.0, 0.85, max(len(metals), 1)))
    ages = np.unique(logage[real])
    step = np.min(np.diff(ages)) if len(ages) > 1 else 0.2
    width = 0.8 * step / max(len(metals), 1)
    for k, (m, colour) in enumerate(zip(metals, colours)):
        sel = real & (np.round(mh, 4) == m)
        offset = (k - (len(metals) - 1) / 2.0) * width
        ax.bar(logage[sel] + offset, pop[column][sel], width=width, color=colour, label=f"{m:+.2f}")
    ax.axvline(mean.log_age, color="tab:red", lw=1.0, ls="--", label="weighted mean log age")
    ax.set_xlabel("log age of the base element (yr)")
    ax.set_ylabel(f"{name} (%)")
    ax.set_ylim(bottom=0)
    total = np.nansum(pop[column][real])
    ax.set_title(f"{name}: sum {total:.1f}%", fontsize=10)
    if with_legend:
        ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, frameon=False,
                  title=MH_LABEL + f"\n($Z_\\odot$ = {korvendal_io.SOLAR_Z:g})", title_fontsize=8)


def _save(fig, out_path, **options):
    """The picture through a temporary beside `out_path` and a rename (never
    through a link at that name); PNG unless the name says another format."""
    ext = os.path.splitext(out_path)[1].lstrip(".").lower()
    fmt = ext if ext in fig.canvas.get_supported_filetypes() else "png"
    with korvendal_files.AtomicFile(out_path) as f:
        fig.savefig(f, format=fmt, **options)


def plot_result(result: "korvendal_io.Result", out_path: str, row: Optional[dict] = None) -> None:
    """Draws a result file; `row` is its korvendal-prep table row (or None)."""
    means = korvendal_io.mean_populations(result)
    n_real = int(_elements(result)[0].sum())
    fig = plt.figure(figsize=(13, 10.5))
    outer = fig.add_gridspec(2, 1, height_ratios=[4.3, 2.8], hspace=0.28)
    top = outer[0].subgridspec(2, 1, height_ratios=[3.0, 1.3], hspace=0.06)
    bottom = outer[1].subgridspec(1, 2, wspace=0.3)
    ax_sp = fig.add_subplot(top[0])
    ax_res = fig.add_subplot(top[1], sharex=ax_sp)
    ax_x = fig.add_subplot(bottom[0])
    ax_m = fig.add_subplot(bottom[1])
    _plot_spectrum(ax_sp, ax_res, result)
    for ax, col, name, w in ((ax_x, "x_j", "light fraction x_j", "light"), (ax_m, "Mcor_j", "mass fraction M_j", "mass")):
        if n_real > MAP_ABOVE:
            _plot_fraction_map(fig, ax, result, col, name, means[w])
        else:
            _plot_fraction_bars(ax, result, col, name, means[w], with_legend=ax is ax_m)
    pop = result.population
    extra = ~_elements(result)[0]
    if extra.any():
        parts = [f"{pop['component_j'][j].strip() or 'element ' + str(pop['j'][j])}: "
                 f"x = {pop['x_j'][j]:.1f}%" for j in np.nonzero(extra)[0]]
        fig.text(0.01, 0.005, "not shown (no age): " + ", ".join(parts), fontsize=8)
    fig.subplots_adjust(top=0.86)
    fig.suptitle(_title(result, row, means), fontsize=10.5, y=0.895, va="bottom")
    _save(fig, out_path, dpi=110, bbox_inches="tight")
    plt.close(fig)


PDF_LABELS = [
    ("at_flux", "<log (1 + age/yr)>, light-weighted"),
    ("at_mass", "<log (1 + age/yr)>, mass-weighted"),
    ("am_flux", "log (<Z>/0.02), light-weighted"),
    ("am_mass", "log (<Z>/0.02), mass-weighted"),
    ("AV", "AV (mag)"),
    ("log_Mass", "log current stellar mass"),
    ("log_Chi2", "log chi2"),
]


def plot_pdf(steps: "korvendal_io.PdfSteps", out_path: str) -> None:
    s = steps.samples
    fig, axes = plt.subplots(2, 4, figsize=(14, 6.5))
    for ax, (name, label) in zip(axes.flat, PDF_LABELS):
        v = s[name]
        v = v[np.isfinite(v)]
        if len(v) == 0:
            ax.text(0.5, 0.5, "no finite values", ha="center", transform=ax.transAxes)
        else:
            p16, p50, p84 = np.percentile(v, [16, 50, 84])
            lo, hi = v.min(), v.max()
            bins = 60 if hi > lo else 1
            ax.hist(v, bins=bins, range=(lo, hi) if hi > lo else (lo - 0.5, lo + 0.5), color="tab:blue",
                    alpha=0.75, density=True)
            for q, ls in ((p16, ":"), (p50, "-"), (p84, ":")):
                ax.axvline(q, color="black", ls=ls, lw=1)
            ax.set_title(f"{p50:.4g}  (+{p84 - p50:.2g} / -{p50 - p16:.2g})", fontsize=9)
        ax.set_xlabel(label, fontsize=9)
        ax.set_yticks([])
    ax = axes.flat[-1]
    ax.axis("off")
    h = steps.header
    chains = np.unique(s["i_chain"])
    ax.text(0.0, 0.95,
            f"{len(steps)} steps of {len(chains)} chains\n"
            f"N_base = {h.get('N_base')}, N_sim = {h.get('N_sim')}\n"
            f"base: {os.path.basename(h.get('arq_base', ''))}\n"
            f"law: {h.get('red_law', '')}\n\n"
            "lines: median (solid),\n16th and 84th percentiles (dotted)",
            va="top", fontsize=9, transform=ax.transAxes)
    fig.suptitle(f"{os.path.basename(h.get('arq_obs', '') or steps.path)}: sampled posterior "
                 f"(PDF step file {os.path.basename(steps.path)})", fontsize=11)
    fig.tight_layout()
    _save(fig, out_path, dpi=100)
    plt.close(fig)


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="korvendal-plot",
                                description="Draw a PNG of a korvendal result file or PDF step file.",
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="exit status:\n  0  every picture is written\n"
                                "  2  a file cannot be read (one line naming it; an abort file is named as such "
                                "with its reason)\n")
    p.add_argument("files", nargs="+", metavar="FILE", help="result files or PDF step files")
    p.add_argument("-o", "--output", help="PNG file name (one input file only; default FILE.png)")
    p.add_argument("--table", metavar="FILE",
                   help="korvendal-prep table with the redshift and resolution of the spectra (default: "
                   "korvendal-prep.tsv found beside the result, in the folder above it or its subfolders)")
    args = p.parse_args(sys.argv[1:] if argv is None else argv)
    if args.output and len(args.files) > 1:
        p.error("-o/--output needs exactly one input file")
    status = 0
    table = None
    if args.table:
        try:
            table = korvendal_io.read_prep_table(args.table)
        except korvendal_io.KorvendalFileError as exc:
            print(f"korvendal-plot: {exc}", file=sys.stderr)
            return EXIT_BAD_INPUT
    for path in args.files:
        out = args.output or path + ".png"
        try:
            data = korvendal_io.read(path)
            if isinstance(data, korvendal_io.PdfSteps):
                plot_pdf(data, out)
            else:
                row = korvendal_io.prep_row(data, table) if table is not None else korvendal_io.find_prep_row(data)
                plot_result(data, out, row)
        except korvendal_io.KorvendalFileError as exc:
            print(f"korvendal-plot: {exc}", file=sys.stderr)
            status = EXIT_BAD_INPUT
            continue
        except OSError as exc:
            print(f"korvendal-plot: {path}: cannot write {out}: {exc.strerror}", file=sys.stderr)
            status = EXIT_BAD_INPUT
            continue
        print(f"{path} -> {out}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())

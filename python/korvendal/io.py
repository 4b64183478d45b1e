"""Readers of korvendal's output files, with numpy only.

Two files are read:

* the result file of a "FIT" or "FXK" galaxy: ``read_result(path)`` returns a
  :class:`Result` with

  - ``header``: the tagged values of the file's head and of the best model,
    by name (``header["v0_min"]``, ``header["chi2/Nl_eff"]``, ...); every
    line of the form ``value(s)   [tag ...]`` gives one or more names, see
    ``HEADER_TAGS``; ``tags`` keeps each line's values as written, by the
    full text between the brackets;
  - ``population``: the population table as named numpy columns (``j``,
    ``x_j``, ``Mini_j``, ``Mcor_j``, ``age_j``, ``Z_j``, ``LtoM_j``,
    ``YAV_flag``, ``Mstars``, ``component_j``, ``aFe_j``, ``SSP_chi2r``,
    ``SSP_adev``, ``SSP_AV``, ``SSP_x``), percentages as in the file;
  - ``single_element``: the single-element fits (``chi2r``, ``adev``, ``AV``,
    ``x``), the last four columns of the population table;
  - ``chains``: the "Average & Chains" tables: ``x_min``, ``x_ave`` and
    ``x_chains`` (N_base x N_chains) of the light fractions, ``m_min``,
    ``m_ave`` and ``m_chains`` of the mass fractions, and for the rows AV,
    chi2 and Mass ``AV``/``chi2``/``Mass`` = (best, average, chains array),
    ``v0_before_EX0s``, ``vd_before_EX0s``;
  - ``spectrum``: the spectrum block as columns ``l_obs``, ``f_obs``,
    ``f_syn`` and ``wei`` (fluxes in units of ``fobs_norm``; ``wei`` is the
    chi-square weight, 0 for a pixel left out, -1 for a clipped, -2 for a
    flagged pixel and -3 for a pixel beyond the observed spectrum, which has
    no data).

* the PDF step file of a "PDF" galaxy: ``read_pdf(path)`` returns a
  :class:`PdfSteps` with ``header`` (arq_obs, arq_base, arq_config, red_law,
  N_base, N_chains, N_sim, N_FreezeIn, Nmax_steps) and ``samples``, a dict
  of numpy columns ``i_chain``, ``at_flux``, ``am_flux``, ``at_mass``,
  ``am_mass``, ``AV``, ``log_Mass`` and ``log_Chi2``, one entry per chain
  step (``i_chain`` is -1 where the file shows "**", chain 100 and above).

* the certificate NAME.cert the program writes beside each result or step
  file NAME: ``read_certificate(path)`` returns a :class:`Certificate`
  (``chi2_fit``, ``chi2_min``, ``delta_chi2_x``, the profiled parameters'
  ``sigma`` and ``sigma_scaled`` by name, ``delta_chi2_joint``, ...; see
  the user guide), or None when there is none (results of older runs).
  ``read_result`` and ``read_pdf`` give it as ``.certificate``: None too
  when it cannot be read or its point (v0, vd, AV) is not the result's (as
  after two runs wrote one name at once), with the reason in
  ``.certificate_error``.

Summaries of a result (formulas in the functions' descriptions):

* ``mean_population(result, "light" or "mass")`` and ``mean_populations``:
  the light- and mass-weighted mean log age and [M/H], with their spread
  over the Markov chains;
* ``corrected_dispersion`` and ``result_corrected_dispersion``: the stellar
  velocity dispersion corrected for the difference between the spectrum's
  instrumental resolution and the base's;
* ``read_prep_table`` and ``prep_row``: the table korvendal-prep writes beside
  the spectra (redshift, ZWARNING, CLASS, instrumental FWHM, flag counts).

Numbers that did not fit their field (written as asterisks) read as NaN.
A file that is not of the expected kind, is only the placeholder written
while its galaxy is being fitted, or ends early raises
:class:`KorvendalFileError`, whose message names the file and the line. An
abort file (a galaxy abandoned, whatever the reason) raises its subclass
:class:`KorvendalAbortFile` ("abort file: <reason>", the reason in
``reason``).
"""

import os
from typing import NamedTuple, Optional

import numpy as np

from .files import PLACEHOLDER, abort_reason, is_placeholder

__all__ = ["KorvendalFileError", "KorvendalAbortFile", "Result", "PdfSteps", "read_result", "read_pdf",
           "HEADER_TAGS", "POPULATION_COLUMNS", "PDF_COLUMNS",
           "SOLAR_Z", "MILES_FWHM", "SPEED_OF_LIGHT", "PopulationMeans", "mean_population", "mean_populations",
           "CorrectedDispersion", "instrumental_dispersion", "corrected_dispersion",
           "result_corrected_dispersion", "read_lsf", "dispersion_information", "lsf_instrumental_term",
           "lsf_corrected_dispersion", "KINEMATIC_CONTINUUM_DEGREE", "FLAGGED_SHARE", "VD_SYSTEMATIC",
           "MOCK_RMS", "MOCK_RMS_BY_BASE", "mock_rms_table", "kinematic_errors", "mock_error", "fit_errors", "PREP_TABLE", "read_prep_table", "prep_row",
           "find_prep_row",
           "WEI_NO_DATA", "WEI_FLAGGED", "WEI_CLIPPED", "Certificate", "read_certificate", "CERTIFICATE_SUFFIX"]

# The marks that replace the weight of a pixel in the spectrum block.
WEI_CLIPPED = -1.0
WEI_FLAGGED = -2.0
WEI_NO_DATA = -3.0

RESULT_TITLE = "## OUTPUT of KorvendalChains_v04PRATOX ##"
PDF_TITLE = "##  OUTPUT OF KorvendalChains_v04 - SAMPLE-PDF option! -  ##"

# Tag (the text between the brackets up to its first blank, or the whole
# text where that is ambiguous) -> names and types of the values on its line.
HEADER_TAGS = {
    "arq_obs": [("arq_obs", str)],
    "arq_base": [("arq_base", str)],
    "arq_masks": [("arq_masks", str)],
    "arq_config": [("arq_config", str)],
    "N_base": [("N_base", int)],
    "N_YAV_components": [("N_YAV_components", int)],
    "i_FitPowerLaw": [("i_FitPowerLaw", int)],
    "alpha_PowerLaw": [("alpha_PowerLaw", float)],
    "red_law_option": [("red_law_option", str)],
    "q_norm": [("q_norm", float)],
    "l_ini": [("l_ini", float)],
    "l_fin": [("l_fin", float)],
    "dl": [("dl", float)],
    "l_norm": [("l_norm", float)],
    "llow_norm": [("llow_norm", float)],
    "lupp_norm": [("lupp_norm", float)],
    "fobs_norm": [("fobs_norm", float)],
    "llow_SN": [("llow_SN", float)],
    "lupp_SN": [("lupp_SN", float)],
    "S/N in S/N window": [("SN_snwin", float)],
    "S/N in norm. window": [("SN_normwin", float)],
    "S/N_err in S/N window": [("SNerr_snwin", float)],
    "S/N_err in norm. window": [("SNerr_normwin", float)],
    "fscale_chi2": [("fscale_chi2", float)],
    "idum_orig": [("idum_orig", int)],
    "NOl_eff": [("NOl_eff", int)],
    "Nl_eff": [("Nl_eff", int)],
    "Ntot_cliped": [("Ntot_cliped", int), ("clip_method", str)],
    "Nglobal_steps": [("Nglobal_steps", int)],
    "N_chains": [("N_chains", int)],
    "NEX0s_base": [("NEX0s_base", int)],
    "Clip-Bug,": [("i_Clip_Bug_FLAG", int), ("i_RC_Crash_FLAG", int), ("i_Burn_In_FLAG", int),
                  ("n_censored_weights", int), ("wei_nsig_threshold", float), ("wei_limit", float)],
    "idt_all,": [("idt_all", int), ("wdt_TotTime", float), ("wdt_UsrTime", float), ("wdt_SysTime", float)],
    "chi2/Nl_eff": [("chi2/Nl_eff", float)],
    "adev": [("adev", float)],
    "sum-of-x": [("sum_of_x", float)],
    "Flux_tot": [("Flux_tot", float)],
    "Mini_tot": [("Mini_tot", float)],
    "Mcor_tot": [("Mcor_tot", float)],
    "v0_min  (km/s)": [("v0_min", float)],
    "vd_min  (km/s)": [("vd_min", float)],
    "AV_min": [("AV_min", float)],
    "YAV_min": [("YAV_min", float)],
    "v0_min (km/s) before EX0s...": [("v0_before_EX0s", float)],
    "vd_min (km/s) before EX0s...": [("vd_before_EX0s", float)],
}
_TEXT_TAGS = {"arq_obs", "arq_base", "arq_masks", "arq_config"}  # written as a40

# Population table row: (name, type, field width, blanks after it).
_POPULATION_FIELDS = [
    ("j", int, 3, 2), ("x_j", float, 10, 3), ("Mini_j", float, 12, 2), ("Mcor_j", float, 12, 4),
    ("age_j", float, 12, 2), ("Z_j", float, 7, 2), ("LtoM_j", float, 9, 3), ("YAV_flag", int, 2, 3),
    ("Mstars", float, 6, 3), ("component_j", str, 15, 4), ("aFe_j", float, 9, 4),
    ("SSP_chi2r", float, 11, 3), ("SSP_adev", float, 8, 2), ("SSP_AV", float, 7, 2), ("SSP_x", float, 9, 0),
]
POPULATION_COLUMNS = [f[0] for f in _POPULATION_FIELDS]
PDF_COLUMNS = ["i_chain", "at_flux", "am_flux", "at_mass", "am_mass", "AV", "log_Mass", "log_Chi2"]


class KorvendalFileError(ValueError):
    """A file that is not a complete korvendal output file of the kind asked for."""

    def __init__(self, path, line, what):
        where = f"{path}, line {line}" if line else str(path)
        super().__init__(f"{where}: {what}")
        self.path = path
        self.line = line


class KorvendalAbortFile(KorvendalFileError):
    """The abort file of a galaxy that was abandoned: no result to read."""

    def __init__(self, path, reason):
        super().__init__(path, None, f"abort file: {reason}")
        self.reason = reason


def _number(text, kind):
    """A value as written by a fixed-width field; asterisks (overflow) read as NaN."""
    text = text.strip()
    if kind is str:
        return text
    if not text or set(text) == {"*"}:
        return np.nan if kind is float else None
    if kind is int:
        return int(text)
    return float(text.replace("D", "E").replace("d", "e"))


class _Lines:
    """The lines of a file with a cursor, for reading section after section."""

    def __init__(self, path, text):
        self.path = path
        self.lines = text.split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.pos = 0

    def fail(self, what, line=None):
        raise KorvendalFileError(self.path, self.pos if line is None else line, what)

    def next(self, what):
        if self.pos >= len(self.lines):
            raise KorvendalFileError(self.path, 0, f"truncated: the file ends before {what}")
        self.pos += 1
        return self.lines[self.pos - 1]

    def find(self, start, what):
        """Advances to the line that starts with `start` and returns it."""
        while True:
            line = self.next(what)
            if line.startswith(start):
                return line


def _read_text(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise KorvendalFileError(path, 0, f"cannot read the file ({exc.strerror})") from None
    try:
        return data.decode("ascii")
    except UnicodeDecodeError:
        try:
            return data.decode("latin-1")
        except UnicodeDecodeError:  # pragma: no cover - latin-1 decodes anything
            raise KorvendalFileError(path, 0, "not a text file") from None


def _name(text: str) -> str:
    """A file name of a result file as the file system has it: the file is
    read one character a byte (its fixed widths count bytes), the name's
    bytes are UTF-8 (any other byte kept, as Python keeps file names)."""
    return text.encode("latin-1").decode("utf-8", "surrogateescape")


def _check_kind(path, lines, expected_title, kind):
    first = lines.lines[0] if lines.lines else ""
    if is_placeholder(first):
        lines.fail("only the placeholder of a fit that has not finished (or was stopped)", 1)
    reason = abort_reason("\n".join(lines.lines[:20])) if len(lines.lines) <= 20 else None
    if reason is not None:
        raise KorvendalAbortFile(path, reason)
    second = lines.lines[1] if len(lines.lines) > 1 else ""
    if not first.startswith("#####") or second.strip() != expected_title:
        other = PDF_TITLE if kind == "result" else RESULT_TITLE
        if second.strip() == other:
            lines.fail(f"a {'PDF step' if kind == 'result' else 'result'} file, not a {kind} file", 2)
        lines.fail(f"not a korvendal {kind} file (its second line should read \"{expected_title}\")", 2)


class Result:
    """One result file; see the module's description of its members."""

    def __init__(self, path):
        self.path = str(path)
        self.header = {}
        self.tags = {}
        self.population = {}
        self.single_element = {}
        self.chains = {}
        self.spectrum = {}
        self.certificate = None
        self.certificate_error = None

    @property
    def N_base(self):
        return self.header["N_base"]

    @property
    def N_chains(self):
        return self.header["N_chains"]

    def __repr__(self):
        return (f"<Result {self.path}: N_base={self.header.get('N_base')}, "
                f"N_chains={self.header.get('N_chains')}, {len(self.spectrum.get('l_obs', []))} pixels>")


def _tagged(lines, result, line):
    """Reads a line `value(s)   [tag...]` into result.header; False if it has no tag."""
    open_at = line.find("[")
    close_at = line.find("]", open_at + 1)
    if open_at < 0 or close_at < 0:
        return False
    tag = line[open_at + 1:close_at]
    before = line[:open_at]
    key = tag.split()[0] if tag.split() else ""
    if key in _TEXT_TAGS:
        values = [_name(line[:40].strip())]
    else:
        values = before.split()
    result.tags[tag] = values
    fields = HEADER_TAGS.get(tag) or HEADER_TAGS.get(key)
    if fields is None:
        return True
    if len(values) < len(fields):
        lines.fail(f"the line tagged [{tag}] holds {len(values)} values, {len(fields)} expected")
    try:
        for (name, kind), text in zip(fields, values):
            result.header[name] = _number(text, kind)
    except ValueError:
        lines.fail(f"the line tagged [{tag}] holds a value that is not a number: {before.strip()!r}")
    if key == "dl":
        rest = line[close_at + 1:]
        if "dl_cushion =" in rest:
            try:
                result.header["dl_cushion"] = float(rest.split("dl_cushion =")[1].split()[0])
            except (ValueError, IndexError):
                pass
    return True


def _value_rows(lines, n_rows, n_values, first_is_label, what):
    """Reads n_rows records of n_values numbers each (after an index or a
    label), continued over several lines when the format runs out."""
    rows = []
    labels = []
    for _ in range(n_rows):
        line = lines.next(what)
        tokens = line.split()
        if not tokens:
            lines.fail(f"an empty line inside {what}")
        labels.append(tokens[0])
        values = tokens[1:]
        while len(values) < n_values:
            values += lines.next(what).split()
        if len(values) != n_values:
            lines.fail(f"{len(values)} values in a row of {what}, {n_values} expected")
        try:
            rows.append([_number(v, float) for v in values])
        except ValueError:
            lines.fail(f"a value of {what} is not a number")
    return labels, np.array(rows, dtype=np.float64).reshape(n_rows, n_values)


def read_result(path: "str | os.PathLike", text: Optional[str] = None) -> Result:
    """Reads a result file into a :class:`Result`; with `text`, reads that
    text (a result kept in memory) under the name `path`."""
    lines = _Lines(str(path), _read_text(path) if text is None else text)
    _check_kind(path, lines, RESULT_TITLE, "result")
    result = Result(path)

    # Head and best model: every tagged line up to the population table.
    while True:
        line = lines.next("the population table")
        if line.startswith("# j     x_j(%)"):
            break
        _tagged(lines, result, line)
    for name in ("N_base", "N_chains", "Nl_eff", "v0_min", "vd_min", "AV_min", "chi2/Nl_eff"):
        if result.header.get(name) is None:
            lines.fail(f"the header has no value of {name} before the population table")
    n_base = result.header["N_base"]
    n_chains = result.header["N_chains"]

    # Population table, read by the fixed widths of its row format.
    columns = {name: [] for name in POPULATION_COLUMNS}
    for _ in range(n_base):
        line = lines.next("the end of the population table")
        pos = 0
        try:
            for name, kind, width, gap in _POPULATION_FIELDS:
                field = line[pos:pos + width]
                if kind is not str and not field.strip():
                    raise ValueError(name)
                columns[name].append(_number(field, kind))
                pos += width + gap
        except ValueError:
            lines.fail("a population table row that cannot be read")
    for name, kind, _, _ in _POPULATION_FIELDS:
        result.population[name] = np.array(columns[name], dtype=object if kind is str else
                                           (np.int64 if kind is int else np.float64))
    result.population["component_j"] = result.population["component_j"].astype(str)
    for short, name in (("chi2r", "SSP_chi2r"), ("adev", "SSP_adev"), ("AV", "SSP_AV"), ("x", "SSP_x")):
        result.single_element[short] = result.population[name]

    # Average & Chains.
    lines.find("## Synthesis Results - Average & Chains ##", "the chain tables")
    nv = 2 + n_chains
    lines.find("# j      x_j:", "the light-fraction chain table")
    _, x = _value_rows(lines, n_base, nv, False, "the light-fraction chain table")
    lines.find("# j      m_j:", "the mass-fraction chain table")
    _, m = _value_rows(lines, n_base, nv, False, "the mass-fraction chain table")
    lines.find("# AV, chi2 & Mass", "the AV, chi2 & Mass rows")
    labels, rows = _value_rows(lines, 3, nv, True, "the AV, chi2 & Mass rows")
    if labels != ["AV", "chi2", "Mass"]:
        lines.fail(f"the AV, chi2 & Mass rows are labelled {labels}")
    result.chains = {
        "x_min": x[:, 0], "x_ave": x[:, 1], "x_chains": x[:, 2:],
        "m_min": m[:, 0], "m_ave": m[:, 1], "m_chains": m[:, 2:],
    }
    for label, row in zip(labels, rows):
        result.chains[label] = (row[0], row[1], row[2:])
    for _ in range(2):
        _tagged(lines, result, lines.next("the kinematics before the reduced-base refit"))
    for name in ("v0_before_EX0s", "vd_before_EX0s"):
        if name not in result.header:
            lines.fail(f"no value of {name} after the chain tables")
        result.chains[name] = result.header[name]

    # Spectrum block.
    lines.find("## Synthetic spectrum (Best Model) ##", "the spectrum block")
    count_line = lines.next("the pixel count of the spectrum block")
    try:
        n_pix = int(count_line.split()[0])
    except (ValueError, IndexError):
        lines.fail("the pixel count of the spectrum block cannot be read")
    start = lines.pos
    block = lines.lines[start:start + n_pix]
    if len(block) < n_pix:
        raise KorvendalFileError(path, 0, f"truncated: the spectrum block holds {len(block)} of its {n_pix} lines")
    pix = np.empty((n_pix, 4), dtype=np.float64)
    for i, line in enumerate(block):
        try:
            pix[i] = [_number(line[0:8], float), _number(line[9:19], float),
                       _number(line[20:29], float), _number(line[30:38], float)]
        except ValueError:
            raise KorvendalFileError(path, start + i + 1, "a spectrum line that cannot be read") from None
    lines.pos = start + n_pix
    result.spectrum = {"l_obs": pix[:, 0], "f_obs": pix[:, 1], "f_syn": pix[:, 2], "wei": pix[:, 3]}
    h = result.header
    cert = _certificate_beside(result, path) if text is None else None
    if cert is not None and not _same_point(cert, h["v0_min"], h["vd_min"], h["AV_min"]):
        result.certificate_error = f"{cert.path}: the certificate is of another fit than the result's"
        cert = None
    result.certificate = cert
    return result


# ---------------------------------------------------------------------------
# The certificate beside a result or step file.

CERTIFICATE_SUFFIX = ".cert"
_CERT_INT = {"certificate_version", "N_base", "n_pixels", "solver_iterations", "n_free", "sum_held", "dof",
             "profile_evaluations", "broadenings"}
_CERT_TEXT = {"mode", "solver_status"}
_CERT_LISTS = {"x_min", "step", "gradient", "hessian", "covariance", "sigma", "sigma_scaled"}
_CERT_REQUIRED = ("certificate_version", "mode", "N_base", "n_pixels", "AV", "YAV", "v0", "vd", "chi2_fit",
                  "chi2_min", "delta_chi2_x", "solver_status", "x_min", "profiled", "sigma", "sigma_scaled",
                  "delta_chi2_joint", "broadenings")


class Certificate:
    """A fit's certificate (NAME.cert): one attribute per line of the file
    (numbers as floats or ints, lists as numpy arrays, ``hessian`` and
    ``covariance`` as square arrays over ``profiled``), and ``sigma`` and
    ``sigma_scaled`` as dicts by parameter name (v0, vd, AV, YAV)."""

    def __init__(self, path):
        self.path = str(path)
        self.profiled = []

    def __repr__(self):
        return (f"<Certificate {self.path}: chi2_fit={getattr(self, 'chi2_fit', None)}, "
                f"delta_chi2_x={getattr(self, 'delta_chi2_x', None)}>")


def read_certificate(path: "str | os.PathLike", text: Optional[str] = None) -> "Optional[Certificate]":
    """Reads a certificate file (or its `text`, `path` naming it in
    messages); None when there is no file at `path`."""
    if text is None:
        try:
            with open(path, encoding="latin-1") as f:
                text = f.read()
        except FileNotFoundError:
            return None
    cert = Certificate(path)
    if not text.endswith("\n"):
        raise KorvendalFileError(path, 0, "truncated: the certificate does not end with a whole line")
    for n, line in enumerate(text.split("\n")[:-1], start=1):
        if not line or line.startswith("#"):
            continue
        key, _, rest = line.partition(" ")
        values = rest.split()
        try:
            if key in _CERT_TEXT:
                setattr(cert, key, rest.strip())
            elif key == "profiled":
                cert.profiled = values
            elif key in _CERT_LISTS:
                setattr(cert, key, np.array([float(v) for v in values], dtype=np.float64))
            elif key in _CERT_INT:
                setattr(cert, key, int(values[0]))
            else:
                setattr(cert, key, float(values[0]))
        except (ValueError, IndexError):
            raise KorvendalFileError(path, n, f"the certificate's {key} line cannot be read") from None
    for key in _CERT_REQUIRED:
        if not hasattr(cert, key):
            raise KorvendalFileError(path, 0, f"the certificate has no {key} line")
    n = len(cert.profiled)
    for key in ("hessian", "covariance"):
        if hasattr(cert, key):
            values = getattr(cert, key)
            if values.size != n * n:
                raise KorvendalFileError(path, 0, f"the certificate's {key} has {values.size} values, not {n * n}")
            setattr(cert, key, values.reshape(n, n))
    for key in ("sigma", "sigma_scaled", "step", "gradient"):
        if hasattr(cert, key):
            values = getattr(cert, key)
            if values.size != n:
                raise KorvendalFileError(path, 0, f"the certificate's {key} has {values.size} values, not {n}")
    cert.sigma = dict(zip(cert.profiled, cert.sigma.tolist()))
    cert.sigma_scaled = dict(zip(cert.profiled, cert.sigma_scaled.tolist()))
    if cert.x_min.size != cert.N_base:
        raise KorvendalFileError(path, 0, f"the certificate's x_min has {cert.x_min.size} values, not {cert.N_base}")
    return cert


def _certificate_beside(output, path) -> "Optional[Certificate]":
    """The certificate beside an output file, None when there is none or it
    cannot be read (the reason in output.certificate_error)."""
    try:
        return read_certificate(str(path) + CERTIFICATE_SUFFIX)
    except (KorvendalFileError, OSError) as exc:
        output.certificate_error = str(exc)
        return None


def _same_point(cert: Certificate, v0, vd, AV) -> bool:
    """True when the certificate is of the fit whose values (as a result
    file writes them) are v0, vd and AV."""
    def close(a, b):  # the result file writes v0 and vd with 2 decimals, AV with 4
        return b is not None and np.isfinite(b) and abs(a - b) <= 0.0051 + 1e-4 * abs(b)
    return close(cert.v0, v0) and close(cert.vd, vd) and close(cert.AV, AV)


class PdfSteps:
    """One PDF step file: ``header`` and ``samples`` (see the module's description)."""

    def __init__(self, path):
        self.path = str(path)
        self.header = {}
        self.samples = {}
        self.certificate = None
        self.certificate_error = None

    def __len__(self):
        return len(self.samples.get("i_chain", []))

    def __repr__(self):
        return f"<PdfSteps {self.path}: N_chains={self.header.get('N_chains')}, {len(self)} steps>"


_PDF_HEADER = [("# arq_obs", "arq_obs", str), ("# arq_base", "arq_base", str),
               ("# arq_config", "arq_config", str), ("# red_law", "red_law", str),
               ("# N_base", "N_base", int), ("# N_chains", "N_chains", int), ("# N_sim", "N_sim", int),
               ("# N_FreezeIn", "N_FreezeIn", int), ("# Nmax_steps", "Nmax_steps", int)]
_PDF_LINE = 2 + 7 * 9  # format (i2,7(1x,f8.4))


def read_pdf(path: "str | os.PathLike", text: Optional[str] = None) -> PdfSteps:
    """Reads a PDF step file into a :class:`PdfSteps`; with `text`, reads that
    text (steps kept in memory) under the name `path`."""
    from_file = text is None
    if from_file:
        text = _read_text(path)
    lines = _Lines(str(path), text)
    _check_kind(path, lines, PDF_TITLE, "PDF step")
    steps = PdfSteps(path)
    n_head = 0
    for n, line in enumerate(lines.lines):
        if not line.startswith("#"):
            break
        n_head = n + 1
        for start, name, kind in _PDF_HEADER:
            if line.startswith(start + " "):
                try:
                    steps.header[name] = _number(line[len(start):], kind)
                    if name.startswith("arq_"):
                        steps.header[name] = _name(steps.header[name])
                except ValueError:
                    raise KorvendalFileError(path, n + 1, f"the value of {name} is not a number") from None
    if n_head < 15 or not lines.lines[n_head - 1].startswith("# i_chain"):
        raise KorvendalFileError(path, 0, "truncated: the header of the PDF step file is incomplete")
    for _, name, _ in _PDF_HEADER:
        if name not in steps.header:
            raise KorvendalFileError(path, 0, f"the header has no {name} line")

    body = lines.lines[n_head:]
    if text and not text.endswith("\n") and body:
        raise KorvendalFileError(path, len(lines.lines), "truncated: the last step line is not complete")
    n = len(body)
    data = np.empty((n, 8), dtype=np.float64)
    fast = True
    if n:
        raw = "\n".join(body)
        if all(len(b) == _PDF_LINE for b in (body[0], body[-1])) and len(raw) == n * (_PDF_LINE + 1) - 1:
            chars = np.frombuffer((raw + "\n").encode("ascii"), dtype="S1").reshape(n, _PDF_LINE + 1)
            try:
                data[:, 0] = chars[:, 0:2].copy().view("S2").ravel().astype(np.float64)
                for k in range(7):
                    a = 3 + 9 * k
                    data[:, k + 1] = chars[:, a:a + 8].copy().view("S8").ravel().astype(np.float64)
            except ValueError:
                fast = False
        else:
            fast = False
    if not fast:
        for i, line in enumerate(body):
            if len(line) != _PDF_LINE:
                raise KorvendalFileError(path, n_head + i + 1,
                                         f"a step line of {len(line)} characters, {_PDF_LINE} expected")
            try:
                chain = _number(line[0:2], int)
                data[i, 0] = -1 if chain is None else chain
                for k in range(7):
                    a = 3 + 9 * k
                    data[i, k + 1] = _number(line[a:a + 8], float)
            except ValueError:
                raise KorvendalFileError(path, n_head + i + 1, "a step line that cannot be read") from None
    steps.samples = {"i_chain": data[:, 0].astype(np.int64)}
    for k, name in enumerate(PDF_COLUMNS[1:]):
        steps.samples[name] = data[:, k + 1]
    steps.certificate = _certificate_beside(steps, path) if from_file else None
    return steps


def read(path: "str | os.PathLike") -> "Result | PdfSteps":
    """Reads a result file or a PDF step file, whichever `path` is."""
    lines = _Lines(str(path), _read_text(path))
    second = lines.lines[1].strip() if len(lines.lines) > 1 else ""
    if second == PDF_TITLE:
        return read_pdf(path)
    return read_result(path)


# ---------------------------------------------------------------------------
# Summaries of a result.

# Metallicity of the Sun on the scale of the MILES base files (Z = 0.019 x
# 10^[M/H]); [M/H] = log10(Z / SOLAR_Z).
SOLAR_Z = 0.019
# Instrumental resolution of the MILES base spectra, FWHM in Angstrom.
MILES_FWHM = 2.51
# Speed of light, km/s.
SPEED_OF_LIGHT = 299792.458
_FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))


class PopulationMeans(NamedTuple):
    """Weighted means of a result's population.

    ``log_age``: mean of log10(age / yr); ``mh``: mean [M/H] = log10(Z / Z_sun);
    ``log_age_spread``, ``mh_spread``: standard deviation (n - 1 in the
    denominator) of the same means computed for each chain's last position,
    NaN with fewer than two chains.
    """

    log_age: float
    log_age_spread: float
    mh: float
    mh_spread: float


def _weighted_means(weights: np.ndarray, log_age: np.ndarray, mh: np.ndarray) -> tuple:
    w = np.abs(weights)
    total = w.sum()
    if not np.isfinite(total) or total <= 0.0:
        return np.nan, np.nan
    return float((w * log_age).sum() / total), float((w * mh).sum() / total)


def mean_population(result: "Result", weighting: str = "light", z_sun: float = SOLAR_Z) -> PopulationMeans:
    """The light- or mass-weighted mean log age and [M/H] of a result.

    With weights w_j (``"light"``: the light fractions x_j at l_norm; ``"mass"``:
    the current mass fractions Mcor_j) over the base elements with an age and a
    metallicity (a power-law element has neither and is left out):

        <log age> = sum_j w_j log10(age_j / yr) / sum_j w_j
        <[M/H]>   = sum_j w_j log10(Z_j / z_sun) / sum_j w_j

    The value comes from the best model; the spread is the standard deviation
    of the same means over the chains' last positions (the "Average & Chains"
    tables), a measure of how well the chains agree, not a full error.
    """
    if weighting not in ("light", "mass"):
        raise ValueError(f"weighting must be 'light' or 'mass', not {weighting!r}")
    pop = result.population
    real = (pop["age_j"] > 0.0) & (pop["Z_j"] > 0.0)
    log_age = np.log10(pop["age_j"][real])
    mh = np.log10(pop["Z_j"][real] / z_sun)
    best = pop["x_j"] if weighting == "light" else pop["Mcor_j"]
    age, met = _weighted_means(best[real], log_age, mh)
    chains = result.chains.get("x_chains" if weighting == "light" else "m_chains")
    spread_age = spread_mh = np.nan
    if chains is not None and chains.ndim == 2 and chains.shape[1] >= 2:
        per_chain = np.array([_weighted_means(chains[real, k], log_age, mh) for k in range(chains.shape[1])])
        spread_age, spread_mh = (float(np.std(per_chain[:, i], ddof=1)) for i in (0, 1))
    return PopulationMeans(age, spread_age, met, spread_mh)


def mean_populations(result: "Result", z_sun: float = SOLAR_Z) -> dict:
    """``{"light": PopulationMeans, "mass": PopulationMeans}`` of a result."""
    return {w: mean_population(result, w, z_sun) for w in ("light", "mass")}


class CorrectedDispersion(NamedTuple):
    """A fitted dispersion and its correction for resolution (km/s).

    ``vd``: as fitted; ``sigma_inst``: the instrumental term, negative when
    the spectrum is sharper than the base; ``vd_corrected``: the stellar
    dispersion, NaN when ``defined`` is False (the fitted vd is below the
    instrumental term, so no stellar dispersion reproduces it).
    """

    vd: float
    sigma_inst: float
    vd_corrected: float
    defined: bool


def instrumental_dispersion(fwhm_inst: float, fwhm_base: float = MILES_FWHM,
                            wavelength: float = 5000.0) -> float:
    """The dispersion (km/s) that the difference in resolution adds to a fit.

    sigma_inst = sign(d) sqrt(|d|) c / wavelength / (2 sqrt(2 ln 2)), with
    d = fwhm_inst^2 - fwhm_base^2 (rest-frame FWHM in Angstrom, both at
    `wavelength`). Negative when the spectrum is sharper than the base.
    """
    d = fwhm_inst * fwhm_inst - fwhm_base * fwhm_base
    return float(np.sign(d) * np.sqrt(abs(d)) / _FWHM_PER_SIGMA * SPEED_OF_LIGHT / wavelength)


def corrected_dispersion(vd: float, fwhm_inst: float, fwhm_base: float = MILES_FWHM,
                         wavelength: float = 5000.0) -> CorrectedDispersion:
    """The stellar dispersion of a fit against a base of another resolution.

    The fitted vd broadens the base to match the spectrum, so it holds the
    stellar dispersion and the instrumental term in quadrature:
    vd^2 = vd_star^2 + sign(sigma_inst) sigma_inst^2, hence

        vd_star = sqrt(vd^2 - sign(sigma_inst) sigma_inst^2)

    with sigma_inst from :func:`instrumental_dispersion`. When the spectrum is
    sharper than the base (sigma_inst < 0) the correction raises vd; when vd
    is below a positive sigma_inst it is undefined (NaN, ``defined`` False).
    """
    s = instrumental_dispersion(fwhm_inst, fwhm_base, wavelength)
    v2 = vd * vd - np.sign(s) * s * s
    if not np.isfinite(v2) or v2 < 0.0:
        return CorrectedDispersion(float(vd), s, np.nan, False)
    return CorrectedDispersion(float(vd), s, float(np.sqrt(v2)), True)


def result_corrected_dispersion(result: "Result", fwhm_inst: float, fwhm_base: float = MILES_FWHM,
                                wavelength: Optional[float] = None) -> CorrectedDispersion:
    """:func:`corrected_dispersion` of a result's vd_min, by default at the
    middle of its fit range ((l_ini + l_fin) / 2)."""
    if wavelength is None:
        wavelength = 0.5 * (result.header["l_ini"] + result.header["l_fin"])
    return corrected_dispersion(result.header["vd_min"], fwhm_inst, fwhm_base, wavelength)


def read_lsf(path: str) -> tuple:
    """The instrumental line width korvendal-prep writes beside a spectrum
    (NAME.lsf): (rest wavelength, rest-frame FWHM), Angstrom, as arrays."""
    try:
        data = np.loadtxt(path, comments="#", ndmin=2)
    except (OSError, ValueError) as exc:
        raise KorvendalFileError(path, 0, f"cannot read the line-width file ({exc})") from None
    if data.shape[1] < 2 or data.shape[0] < 2 or not np.all(np.isfinite(data[:, :2])) \
            or np.any(np.diff(data[:, 0]) <= 0.0):
        raise KorvendalFileError(path, 0, "not a line-width file: two columns, wavelengths increasing")
    return data[:, 0], data[:, 1]


def dispersion_information(result: "Result") -> tuple:
    """Where a fit's information on the dispersion lies: (wavelength, weight)
    over its fitted pixels.

    Broadening by a Gaussian of dispersion s in x = c ln(wavelength) obeys
    d model / d(s^2) = 1/2 d^2 model / dx^2, so to first order a pixel whose
    line width differs by d(s^2) moves the fitted vd^2 by d(s^2) in
    proportion to w_i = (wei_i d^2 f_syn / dx^2)^2, the pixel's share of the
    chi-square's curvature in vd^2."""
    s = result.spectrum
    lam = np.asarray(s["l_obs"], dtype=np.float64)
    f = np.asarray(s["f_syn"], dtype=np.float64)
    x = SPEED_OF_LIGHT * np.log(lam)
    d2 = np.gradient(np.gradient(f, x), x)
    use = np.asarray(s["wei"]) > 0.0
    w = (np.where(use, s["wei"], 0.0) * d2) ** 2
    return lam[use], w[use]


def lsf_instrumental_term(result: "Result", lsf_wave, lsf_fwhm, fwhm_base: float = MILES_FWHM) -> float:
    """The signed square (km/s)^2 of the instrumental term of a fit whose
    spectrum has the rest-frame FWHM `lsf_fwhm` at `lsf_wave` (Angstrom):
    the per-pixel term s = (FWHM_inst^2 - FWHM_base^2) / (8 ln 2) (c / wavelength)^2
    averaged with the weights of :func:`dispersion_information`. Where the
    spectrum is sharper than the base by more than the fitted vd holds
    (s < -vd^2) the broadened base cannot follow it at all, and the pixel
    counts with -vd^2: without that bound the correction of a galaxy at
    sigma = 50 km/s observed at 2.0 A in the blue comes out 1.4-2.1 km/s
    above a fit against a base matched pixel by pixel (bench/resolution.py),
    with it within 0.8. NaN when the fit has no weight on the dispersion."""
    lam, w = dispersion_information(result)
    total = w.sum()
    if not np.isfinite(total) or total <= 0.0:
        return float("nan")
    fwhm = np.interp(lam, lsf_wave, lsf_fwhm)
    d = (fwhm * fwhm - fwhm_base * fwhm_base) / (_FWHM_PER_SIGMA * _FWHM_PER_SIGMA) * (SPEED_OF_LIGHT / lam) ** 2
    vd = float(result.header["vd_min"])
    return float((w * np.maximum(d, -vd * vd)).sum() / total)


def lsf_corrected_dispersion(result: "Result", lsf_wave, lsf_fwhm, fwhm_base: float = MILES_FWHM
                             ) -> CorrectedDispersion:
    """The stellar dispersion of a fit corrected with the instrument's line
    width as it varies over the fit range: vd_star = sqrt(vd^2 - D) with D
    from :func:`lsf_instrumental_term`; ``sigma_inst`` = sign(D) sqrt(|D|)."""
    d = lsf_instrumental_term(result, lsf_wave, lsf_fwhm, fwhm_base)
    vd = float(result.header["vd_min"])
    s = float(np.sign(d) * np.sqrt(abs(d))) if np.isfinite(d) else float("nan")
    v2 = vd * vd - d
    if not np.isfinite(v2) or v2 < 0.0:
        return CorrectedDispersion(vd, s, np.nan, False)
    return CorrectedDispersion(vd, s, float(np.sqrt(v2)), True)


# ---------------------------------------------------------------------------
# Errors of a fit.

# Legendre degree of the multiplicative continuum the kinematic errors
# marginalise over (the light fractions and the extinction reshape the
# continuum; they hardly change the lines' positions and widths).
KINEMATIC_CONTINUUM_DEGREE = 8
FLAGGED_SHARE = 0.1
# The error of vd (km/s) that does not fall with the noise, added in
# quadrature to its formal one: on the known-answer mocks vd scatters by
# 1.5 km/s at S/N 100 where its formal error is 0.6 (docs/validation.md,
# "Errors"). Apart from it the fits' vd is 3-4 km/s low on those mocks at
# every S/N (the base is resampled onto the fit's grid before it is
# broadened, which widens it a little): a bias, not in the error.
VD_SYSTEMATIC = 1.5

# The root-mean-square of fit - truth of the known-answer mocks (bench/
# known_answer.py, random recipe, the recommended configurations; docs/
# validation.md, "Errors"), by base size and S/N: the error of a quantity
# the fit's own numbers do not measure (the chains' spread is 3 to 36 times
# too small). 42 elements: 16 mocks per S/N (config_miles42); 156: 8 mocks
# per S/N (config_miles156; AV of the fits without flagged young light
# from 32 per S/N, as they are few in each set). A base is given the table
# of the nearest size (in log N_base).
MOCK_RMS_BY_BASE = {
    42: {
        # AV of a fit with less than FLAGGED_SHARE of its light in elements
        # flagged for YAV, and of one with more (AV and YAV then trade).
        "AV": [(10.0, 0.03), (20.0, 0.028), (50.0, 0.009), (100.0, 0.007)],
        "AV_flagged": [(10.0, 0.407), (20.0, 0.352), (50.0, 0.268), (100.0, 0.383)],
        "YAV": [(10.0, 0.686), (20.0, 0.869), (50.0, 0.357), (100.0, 0.486)],
        "log_age_light": [(10.0, 0.05), (20.0, 0.046), (50.0, 0.016), (100.0, 0.014)],
        "log_age_mass": [(10.0, 0.118), (20.0, 0.084), (50.0, 0.054), (100.0, 0.036)],
        "mh_light": [(10.0, 0.054), (20.0, 0.046), (50.0, 0.013), (100.0, 0.009)],
        "mh_mass": [(10.0, 0.07), (20.0, 0.046), (50.0, 0.027), (100.0, 0.015)],
    },
    156: {
        # AV without flagged light: 32 mocks per S/N of four seeds, of
        # which 10-14 per S/N fit under FLAGGED_SHARE (the other rows: 8).
        "AV": [(10.0, 0.049), (20.0, 0.022), (50.0, 0.027), (100.0, 0.041)],
        "AV_flagged": [(10.0, 0.23), (20.0, 0.21), (50.0, 0.401), (100.0, 0.11)],
        "YAV": [(10.0, 0.517), (20.0, 0.418), (50.0, 0.56), (100.0, 0.372)],
        "log_age_light": [(10.0, 0.085), (20.0, 0.054), (50.0, 0.036), (100.0, 0.03)],
        "log_age_mass": [(10.0, 0.208), (20.0, 0.136), (50.0, 0.098), (100.0, 0.09)],
        "mh_light": [(10.0, 0.077), (20.0, 0.064), (50.0, 0.034), (100.0, 0.013)],
        "mh_mass": [(10.0, 0.203), (20.0, 0.13), (50.0, 0.144), (100.0, 0.102)],
    },
}
MOCK_RMS = MOCK_RMS_BY_BASE[42]


def mock_rms_table(n_base: int) -> dict:
    """The MOCK_RMS_BY_BASE table of the base size nearest `n_base`."""
    sizes = sorted(MOCK_RMS_BY_BASE)
    n = max(1, int(n_base))
    return MOCK_RMS_BY_BASE[min(sizes, key=lambda k: abs(np.log(k / n)))]


def kinematic_errors(result: "Result", degree: int = KINEMATIC_CONTINUUM_DEGREE) -> tuple:
    """Formal errors (km/s) of v0 and vd from the curvature of the
    chi-square at the best model: the inverse of the Fisher matrix of the
    fitted pixels (weights wei) in v0, vd and a multiplicative Legendre
    polynomial of the model of the given degree (standing for what the
    fractions and the extinction do to the continuum), times
    sqrt(chi2/Nl_eff). The derivatives come from the model spectrum itself:
    d f / d v0 = -d f / dx and d f / d vd = vd d^2 f / dx^2, x = c ln(wavelength)
    (a shift, and a Gaussian broadening). NaN where they cannot be had."""
    s = result.spectrum
    use = np.asarray(s["wei"]) > 0.0
    if use.sum() < degree + 3:
        return float("nan"), float("nan")
    lam = np.asarray(s["l_obs"], dtype=np.float64)
    f = np.asarray(s["f_syn"], dtype=np.float64)
    w = np.asarray(s["wei"], dtype=np.float64)
    x = SPEED_OF_LIGHT * np.log(lam)
    d1 = np.gradient(f, x)
    d2 = np.gradient(d1, x)
    vd = float(result.header["vd_min"])
    t = (lam - lam[use].mean()) / max(1e-9, 0.5 * (lam[use].max() - lam[use].min()))
    cols = [-d1, vd * d2] + [f * np.polynomial.legendre.legval(t, [0.0] * k + [1.0]) for k in range(degree + 1)]
    a = np.array(cols).T[use] * w[use, None]
    try:
        cov = np.linalg.inv(a.T @ a) * float(result.header["chi2/Nl_eff"])
    except np.linalg.LinAlgError:
        return float("nan"), float("nan")
    diag = np.diag(cov)[:2]
    return tuple(float(np.sqrt(v)) if np.isfinite(v) and v > 0.0 else float("nan") for v in diag)


def mock_error(quantity: str, sn: float, n_base: int = 42) -> float:
    """The known-answer mocks' RMS of `quantity` (a key of MOCK_RMS) at S/N
    `sn` for a base of `n_base` elements, interpolated in log S/N and held
    at the ends of the table."""
    table = mock_rms_table(n_base)[quantity]
    if not np.isfinite(sn) or sn <= 0.0:
        return float("nan")
    logs = np.log10([t[0] for t in table])
    return float(np.interp(np.log10(sn), logs, [t[1] for t in table]))


def fit_errors(result: "Result") -> dict:
    """The errors of a result's quantities, by catalogue column name:
    ``v0``, ``vd`` (:func:`kinematic_errors`; vd's with VD_SYSTEMATIC added
    in quadrature), ``AV``, ``YAV``,
    ``log_age_light``, ``mh_light``, ``log_age_mass``, ``mh_mass``
    (:func:`mock_error` at the fit's S/N in the S/N window; for ``AV`` the
    table of fits with at least FLAGGED_SHARE of their light in elements
    flagged for YAV where this fit has that much), and ``x``,
    ``m``: the light and mass fractions' spread over the chains' last
    positions (fractions, 0-1; a lower bound: docs/validation.md)."""
    e_v0, e_vd = kinematic_errors(result)
    sn = float(result.header.get("SN_snwin", float("nan")))
    out = {"v0": e_v0, "vd": float(np.hypot(e_vd, VD_SYSTEMATIC))}
    n_base = len(result.population["x_j"])
    for q in MOCK_RMS:
        out[q] = mock_error(q, sn, n_base)
    pop = result.population
    x = np.abs(np.asarray(pop["x_j"], dtype=np.float64))
    if x.sum() > 0.0 and x[np.asarray(pop["YAV_flag"]) != 0].sum() >= FLAGGED_SHARE * x.sum():
        out["AV"] = out["AV_flagged"]
    del out["AV_flagged"]
    for name, key in (("x", "x_chains"), ("m", "m_chains")):
        chains = result.chains.get(key)
        if chains is not None and chains.ndim == 2 and chains.shape[1] >= 2:
            out[name] = np.std(chains, axis=1, ddof=1) / 100.0
        else:
            out[name] = np.full(len(result.population["x_j"]), np.nan)
    return out


# ---------------------------------------------------------------------------
# The table korvendal-prep writes beside the spectra.

PREP_TABLE = "korvendal-prep.tsv"
_PREP_FLOATS = {"z", "fwhm_inst_rest", "ra", "dec", "sdss_vdisp", "sdss_vdisp_err"}
_PREP_INTS = {"zwarning", "pixels", "flagged", "plate", "mjd", "fiberid"}


def _prep_value(column: str, text: str):
    if text == "-":
        return None
    try:
        if column in _PREP_FLOATS:
            return float(text)
        if column in _PREP_INTS or column.startswith("flag_"):
            return int(text)
    except ValueError:
        return None
    return text


def read_prep_table(path: str) -> dict:
    """The table korvendal-prep writes (``korvendal-prep.tsv``), as a dict
    from spectrum file name to its row: ``spectrum``, ``fits`` (path of the
    FITS file), ``z``, ``zwarning``, ``class``, ``fwhm_inst_rest`` (rest-frame
    instrumental FWHM, Angstrom), ``fwhm_source`` ("wdisp": from the file's
    dispersion column; "sdss": the SDSS value 2.76 A / (1 + z)), ``pixels``,
    ``flagged`` and ``flag_<reason>`` (pixels flagged by ivar, by a flux that
    is not a number and by each and_mask bit), ``lsf`` (the file of the
    instrumental FWHM pixel by pixel beside the spectrum, see :func:`read_lsf`;
    ``lsf_path`` is its path beside the table)
    and the survey's identifiers ``plate``, ``mjd``, ``fiberid``, ``ra``,
    ``dec`` (degrees), ``specobjid`` (text), ``subclass``, ``sdss_vdisp`` and
    ``sdss_vdisp_err`` (km/s). Missing values are None.
    """
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = [l for l in f.read().split("\n") if l]
    except OSError as exc:
        raise KorvendalFileError(path, 0, f"cannot read the table ({exc.strerror})") from None
    if not lines or not lines[0].startswith("#spectrum\t"):
        raise KorvendalFileError(path, 1, "not a korvendal-prep table (its first line should start #spectrum)")
    head = lines[0][1:].split("\t")
    table = {}
    for number, line in enumerate(lines[1:], 2):
        cells = line.split("\t")
        if len(cells) != len(head):
            raise KorvendalFileError(path, number, f"{len(cells)} cells, {len(head)} columns")
        row = {c: _prep_value(c, v) for c, v in zip(head, cells)}
        row["lsf_path"] = os.path.join(os.path.dirname(path), row["lsf"]) if row.get("lsf") else None
        table[row["spectrum"]] = row
    return table


def prep_row(result: "Result", table: dict) -> Optional[dict]:
    """The row of `table` (from :func:`read_prep_table`) for the spectrum a
    result was fitted to, by file name; None when it has none."""
    return table.get(os.path.basename(str(result.header.get("arq_obs", ""))))


def find_prep_row(result: "Result") -> Optional[dict]:
    """The row for a result's spectrum in a korvendal-prep table near the
    result file: in its folder, the folder above it or that folder's
    subfolders (the layout of a working folder with spectra/ and out/).
    None when no table there holds the spectrum."""
    here = os.path.dirname(os.path.abspath(result.path))
    up = os.path.dirname(here)
    candidates = [here, up]
    try:
        candidates += sorted(os.path.join(up, d) for d in os.listdir(up) if os.path.isdir(os.path.join(up, d)))
    except OSError:
        pass
    for folder in candidates:
        path = os.path.join(folder, PREP_TABLE)
        if os.path.isfile(path):
            try:
                row = prep_row(result, read_prep_table(path))
            except KorvendalFileError:
                continue
            if row is not None:
                return row
    return None

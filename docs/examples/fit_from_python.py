"""Fits from Python: an SDSS spectrum read with astropy and fitted in
memory, then a mock plate of 20 spectra fitted in threads, into a table.

Run it from the repository's top folder, with the Python of the environment
the package is installed in:  python docs/examples/fit_from_python.py WORK
"""
import os
import subprocess
import sys

import astropy.units as u
import numpy as np
from astropy.io import fits
from astropy.table import Table

import korvendal

work = sys.argv[1] if len(sys.argv) > 1 else "fit-from-python"
os.makedirs(work, exist_ok=True)


def read_sdss(path):
    """Rest-frame air wavelengths, flux, error and flag of an SDSS spectrum
    (the `wavelength` layout: observed vacuum wavelengths in HDU 1)."""
    with fits.open(path) as hdul:
        data, z = hdul[1].data, float(hdul[1].header["Z"])
        vacuum = np.asarray(data["wavelength"], dtype=float) / (1 + z)
        flux = np.asarray(data["flux"], dtype=float)
        ivar = np.asarray(data["inverse_variance"], dtype=float)
    # Vacuum to air: the refractive index of standard air (Morton 2000).
    s2 = (1e4 / vacuum) ** 2
    air = vacuum / (1 + 8.34254e-5 + 2.406147e-2 / (130 - s2) + 1.5998e-4 / (38.9 - s2))
    error = np.where(ivar > 0, 1 / np.sqrt(np.where(ivar > 0, ivar, 1)), 0.0)
    flag = np.where(ivar > 0, 0.0, 2.0)  # above 1: a bad pixel
    unit = 1e-17 * u.erg / u.s / u.cm**2 / u.AA
    return air * u.AA, flux * unit, error * unit, flag, z


# 1. One galaxy: NGC 3522 against the ten MILES spectra of the example.
base = korvendal.Base.read("examples/base/miles10.base", "examples/base")
config = korvendal.Config.recommended("miles10")
wave, flux, error, flag, z = read_sdss("tests/tools/data/NGC3522_SDSS_DR8.fits")
result = korvendal.fit(wave, flux, error, flag, base=base, config=config,
                       masks="examples/masks.txt", name="NGC3522")
print(f"vd = {result.vd:.1f} +/- {result.vd_error:.1f}")
print(f"v0 = {result.v0:.1f}, AV = {result.AV:.3f}, chi2/Nl_eff = {result.header['chi2/Nl_eff']:.3f}")
result.plot(os.path.join(work, "NGC3522.png"))

# 2. A mock plate of 20 spectra of the same galaxy at other redshifts
#    (bench/survey makes it), fitted in 2 threads.
plate = os.path.join(work, "plate")
subprocess.run([sys.executable, "bench/survey", plate, "--n", "20", "--plate-only"], check=True)
names = sorted(n for n in os.listdir(os.path.join(plate, "plate")) if n.endswith(".fits"))
spectra = []
for name in names:
    wave, flux, error, flag, z = read_sdss(os.path.join(plate, "plate", name))
    spectra.append({"wavelength": wave, "flux": flux, "error": error, "flag": flag,
                    "name": name})
results = korvendal.fit_many(spectra, base=base, config=config, masks="examples/masks.txt", workers=2)

# One row per spectrum; a galaxy that could not be fitted keeps its reason.
rows = []
for name, r in zip(names, results):
    if isinstance(r, korvendal.KorvendalError):
        rows.append((name, "aborted", np.nan, np.nan, np.nan, np.nan, np.nan, str(r)))
    else:
        rows.append((name, "done", r.vd.value, r.vd_error.value, r.v0.value, r.AV.value, r.header["chi2/Nl_eff"],
                     ""))
table = Table(rows=rows, names=("spectrum", "status", "vd", "vd_err", "v0", "AV", "chi2", "reason"))
table["vd"].unit = table["vd_err"].unit = table["v0"].unit = u.km / u.s
table["AV"].unit = u.mag
table.write(os.path.join(work, "plate.ecsv"), overwrite=True)
done = table[table["status"] == "done"]
print(f"{len(done)} of {len(table)} fitted; vd median {np.median(done['vd']):.1f} km/s")

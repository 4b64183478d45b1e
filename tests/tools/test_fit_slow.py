"""Fits from Python that take longer: the example in posterior-sampling mode
(its steps equal the program's step file) and with 42 MILES populations (its
result equals the program's golden result)."""

import os

import numpy as np
import pytest

from conftest import SHARED_DATA, SOURCE_DIR, program_path
from test_fit import example, example_copy, fit_example, run_grid, without_timing  # noqa: F401

korvendal = pytest.importorskip("korvendal")
from korvendal import io as korvendal_io  # noqa: E402


def test_sampling_steps_equal_the_step_file(example):  # noqa: F811
    program = program_path()
    if program is None:
        pytest.skip("the korvendal program is not built")
    run_grid(program, example["folder"], "grid_pdf.in")
    steps = fit_example(example, mode="PDF")
    with open(example["folder"] / "NGC3522_SDSS_DR8.pdf") as f:
        written = f.read()
    assert steps.text == written
    expected = korvendal_io.read_pdf(example["folder"] / "NGC3522_SDSS_DR8.pdf")
    assert steps.header == expected.header
    for column, values in expected.samples.items():
        np.testing.assert_array_equal(steps.samples[column], values)


def test_42_element_fit_equals_the_golden_result(example):  # noqa: F811
    base_file = os.path.join(SHARED_DATA, "bases", "miles42.base")
    if not os.path.exists(base_file):
        pytest.skip("shared data absent")
    base = korvendal.Base.read(base_file, os.path.join(SHARED_DATA, "miles"))
    base.source = "miles42.base"  # the name the golden run's grid gives it
    result = korvendal.fit(example["l"], example["f"], example["err"], example["flag"], base=base,
                           config=example["config"], masks="masks.txt", name="NGC3522_SDSS_DR8.txt")
    with open(os.path.join(SOURCE_DIR, "tests", "slow", "golden", "ngc3522_miles42.out")) as f:
        golden = f.read()
    # The golden file shows the timing line as a marker.
    assert "\n".join("<timing line>" if "[idt_all, wdt_TotTime" in l else l
                     for l in result.text.split("\n")) == golden

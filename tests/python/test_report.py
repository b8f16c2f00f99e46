"""report.html of forcepsd-plot --html: one self-contained page that parses,
names no external resource, holds the run's tables and plots, and renders in
headless Chromium (skipped where the browser or gnuplot is missing)."""

import math
import os
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
import zlib

import numpy as np
import pytest

from conftest import HISTORY_FILE, SOURCE_DIR

PLOT = os.path.join(SOURCE_DIR, "tools", "forcepsd-plot")
CHROMIUM = shutil.which("chromium")

pytestmark = pytest.mark.skipif(shutil.which("gnuplot") is None, reason="gnuplot is not installed")


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def report(program, tmp_path_factory):
    folder = tmp_path_factory.mktemp("run")
    run([program, HISTORY_FILE, "--fmin", "10", "--fmax", "500", "--q", "10,25", "--b", "4,6.4", "--trials", "40",
         "--duration", "2", "--quiet", "--synthesize", "--verify"], folder)
    run([PLOT, "--html", str(folder)], folder)
    return folder / "report.html"


def test_the_report_parses_and_holds_the_runs_tables_and_plot(report):
    text = report.read_text(encoding="utf-8")
    root = ET.fromstring(text[text.index("<html"):])  # well-formed: a strict XML parser takes it
    # No external resource and no script: it opens offline as it is.
    for outside in ("http:", "https:", "<script", " src=", "<link", "url("):
        assert outside not in text, outside
    tables = root.findall(".//table")
    headers = [[th.text for th in t.find("tr")] for t in tables]
    assert ["file", "format", "channel", "repeats", "samples", "time step (s)", "duration (s)"] in headers
    assert len(root.findall(".//svg")) == 1
    # The breakpoints with each segment's slope in dB/octave.
    import json
    summary = json.loads((report.parent / "summary.json").read_text())
    points = np.array(summary["breakpoints"])
    psd_table = next(t for t, h in zip(tables, headers) if h[0] == "frequency (Hz)")
    rows = psd_table.findall("tr")[1:]
    assert len(rows) == len(points)
    for k in range(len(points) - 1):
        slope = 10 * math.log10(points[k + 1, 1] / points[k, 1]) / math.log2(points[k + 1, 0] / points[k, 0])
        assert float(rows[k].findall("td")[2].text) == pytest.approx(slope, rel=1e-3)
    # A row per Q and b case with its verify ratio, and the extreme-response warnings.
    cases = next(t for t, h in zip(tables, headers) if h[:2] == ["Q", "b"])
    assert len(cases.findall("tr")) == 1 + 4
    verify = {(c["q"], c["b"]): c["min_damage_ratio"] for c in summary["synthesis"]["verify"]}
    first = [td.text for td in cases.findall("tr")[1].findall("td")]
    assert float(first[6]) == pytest.approx(verify[(10.0, 4.0)], rel=1e-3)
    assert "time compression" in text and "Drive signal synthesized.wav" in text


def png_pixels(path):
    """Rows of (r, g, b) bytes of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    width, height, depth, color, _, _, interlace = header
    assert depth == 8 and color in (2, 6) and interlace == 0
    channels = 3 if color == 2 else 4
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(np.frombuffer(bytes(line), dtype=np.uint8).reshape(width, channels)[:, :3])
        previous = line
    return np.array(rows)


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
def test_headless_chromium_renders_every_plot_and_table(report, tmp_path):
    shot = tmp_path / "report.png"
    subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    f"--user-data-dir={tmp_path / 'profile'}", f"--screenshot={shot}", "--window-size=1150,4200",
                    report.as_uri()], capture_output=True, timeout=120)
    pixels = png_pixels(shot)
    assert pixels.shape[:2] == (4200, 1150)
    ink = pixels.min(axis=2) < 200
    rows_with_ink = np.nonzero(ink.any(axis=1))[0]
    # Text, tables and the plot drawn, and all of it on the page: the page
    # ends well above the window's bottom.
    assert ink.mean() > 0.01
    assert rows_with_ink[0] < 100 and 2000 < rows_with_ink[-1] < 4000
    # The plot's coloured curves (blue, red, grey and orange) are there.
    blue = (pixels[..., 2] > 140) & (pixels[..., 0] < 80)
    red = (pixels[..., 0] > 150) & (pixels[..., 1] < 90) & (pixels[..., 2] < 90)
    assert blue.sum() > 500 and red.sum() > 500


def test_a_run_of_every_channel_gets_one_report_with_a_section_each(program, tmp_path):
    t, force = np.loadtxt(HISTORY_FILE, delimiter=",", skiprows=1, unpack=True)
    rows = "\n".join(f"{a:.6f},{b:.5f},{0.5 * b:.5f}" for a, b in zip(t, force))
    (tmp_path / "rig.csv").write_text("t [s],Fx [N],Fy [N]\n" + rows + "\n")
    run([program, "rig.csv", "--channel", "all", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
         "--trials", "10", "--duration", "2", "--quiet", "--output-dir", "out"], tmp_path)
    run([PLOT, "--html", "out"], tmp_path)
    text = (tmp_path / "out" / "report.html").read_text(encoding="utf-8")
    root = ET.fromstring(text[text.index("<html"):])
    sections = root.findall(".//section")
    assert [s.find("h2").text for s in sections] == ["Channel Fx [N]", "Channel Fy [N]"]
    assert all(len(s.findall(".//svg")) == 1 for s in sections)


def test_the_program_makes_the_report_when_a_job_asks(program, tmp_path):
    (tmp_path / "run.toml").write_text(
        f'input = "{HISTORY_FILE}"\nfmin = 10\nfmax = 500\nq = 10\nb = 4\ntrials = 10\nduration = 2\n'
        'quiet = true\noutput_dir = "out"\nreport = true\n')
    done = run([program, "--job", "run.toml"], tmp_path)
    assert done.stdout == ""  # quiet: the tool's line too
    text = (tmp_path / "out" / "report.html").read_text(encoding="utf-8")
    ET.fromstring(text[text.index("<html"):])
    assert "forcepsd report: " in text
    # The command line as given and the job file's text.
    assert "The command line: <code>forcepsd --job run.toml</code>" in text
    assert "report = true" in text and 'output_dir = &quot;out&quot;' in text

"""The Python module: the C++ API's numbers, its refusals as korvelin.Error, and the
arguments that only the module converts (feeds, loads, units, directions, threads)."""

import concurrent.futures
import json
import os
import pathlib
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import korvelin

SOURCE = pathlib.Path(os.environ.get("KV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
GOLDEN = sorted(p.parent.name for p in (SOURCE / "testdata/golden").glob("*/KVINP"))
DUMP = os.environ.get("KV_API_DUMP")


def api_dump(path, sphere=True, *flags):
    """The C++ API's Result for the KVINP at PATH (or with "--wires" for a wire file),
    exactly, as {name: ndarray}."""
    assert DUMP, "KV_API_DUMP names the korvelin_api_dump helper (set by CTest)"
    args = [DUMP, str(path)] + ([] if sphere else ["nosphere"]) + list(flags)
    # The helper carries its own sanitizer runtime, if any: not the interpreter's.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    values = {}
    for line in out.splitlines():
        name, _, rest = line.partition(" ")
        if name in ("status", "message"):
            values[name] = rest
        else:
            values[name] = np.array([float.fromhex(x) for x in rest.split()])
    return values


def cx(pairs):
    return pairs[0::2] + 1j * pairs[1::2]


def same(a, b):
    """Bit for bit, NaN where the other has NaN."""
    a, b = np.asarray(a).ravel(), np.asarray(b).ravel()
    assert a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


@pytest.mark.parametrize("sphere", [True, False], ids=["sphere", "directions"])
@pytest.mark.parametrize("name", GOLDEN)
def test_golden_arrays_give_the_cpp_apis_numbers(name, sphere):
    path = SOURCE / "testdata/golden" / name / "KVINP"
    want = api_dump(path, sphere)
    array = korvelin.read_kvinp(path)
    if want["status"] != "ok":
        with pytest.raises(korvelin.Error) as e:
            korvelin.analyse(array, sphere=sphere)
        assert (e.value.status, str(e.value)) == (want["status"], want["message"])
        return
    r = korvelin.analyse(array, sphere=sphere)
    same(r.z, cx(want["z"]))
    same(r.currents, cx(want["currents"]))
    same(r.zinp, cx(want["zinp"]))
    same(r.power, want["power"])
    same(r.zin[0], cx(want["feed_zin"]))
    assert np.isnan(r.zin[1:]).all() and not r.fed[1:].any()
    same(r.swr[0], want["feed_swr"])
    same(r.gains, want["gains"])
    same(r.e_theta, cx(want["e_theta"]))
    same(r.e_phi, cx(want["e_phi"]))
    if sphere:
        same([r.d, r.ddb, r.theta_max, r.phi_max], want["d"])
        assert r.gain.shape == (37, 73) and r.cuts.shape == (3, 361)
        same(r.gain, want["gain"])
        same(r.cuts, want["cuts"])
    else:
        assert r.gain is None and r.cuts is None and r.d is None


def dipoles(n, spacing=0.25, length=0.5):
    """N parallel z dipoles along y, SPACING wavelengths apart."""
    centres = np.zeros((n, 3))
    centres[:, 1] = spacing * np.arange(n)
    return centres, korvelin.orientations([0, 0, 1], np.full(n, length))


def test_feeds_loads_and_units_reach_the_analysis():
    c, u = dipoles(2)
    base = korvelin.analyse(korvelin.Array(c, u, feeds=[1, 0]))
    # Even and odd feeds of the symmetric pair: Z11 + Z12 and Z11 - Z12 at both feeds.
    z11, z12 = base.z[0, 0], base.z[0, 1]
    for volts, z in [([1, 1], z11 + z12), ([1, -1], z11 - z12)]:
        r = korvelin.analyse(korvelin.Array(c, u, feeds=volts))
        np.testing.assert_allclose(r.zin, [z, z], rtol=1e-5)
        assert r.fed.all()
    # A complex voltage scales the currents; the power goes with |V|^2.
    r = korvelin.analyse(korvelin.Array(c, u, feeds=[2j, 0]))
    np.testing.assert_allclose(r.currents, 2j * base.currents, rtol=1e-6)
    np.testing.assert_allclose(r.power, 4 * base.power, rtol=1e-6)
    # A fixed centre load and the same reactance as a series capacitor at 100 MHz.
    one_c, one_u = dipoles(1)
    x = -42.51
    fixed = korvelin.analyse(korvelin.Array(one_c, one_u, loads=[1j * x]), sphere=False)
    cap = -1 / (2 * np.pi * 100e6 * x)
    rlc = korvelin.analyse(korvelin.Array(one_c, one_u, rlc_loads=[[0, 0, cap]],
                                          frequency_mhz=100), sphere=False)
    assert abs(fixed.zin[0].imag) < 0.5
    np.testing.assert_allclose(rlc.zin, fixed.zin, rtol=1e-6)
    np.testing.assert_allclose(fixed.loads, [1j * x])
    # The same array in metres at its design frequency.
    lam = float(korvelin.wavelength_m(144.0))
    c5, u5 = dipoles(5, 0.2, 0.48)
    metres = korvelin.Array.from_metres(c5 * lam, u5 * lam, frequency_mhz=144.0,
                                        directions=[[90, 90]])
    assert metres.radius == pytest.approx(1e-4 * lam)
    wl = korvelin.analyse(korvelin.Array(c5, u5, directions=[[90, 90]]))
    m = korvelin.analyse(metres)
    np.testing.assert_allclose(m.z, wl.z, rtol=1e-5)
    np.testing.assert_allclose([m.d, m.gains[0]], [wl.d, wl.gains[0]], rtol=1e-5)
    assert m.frequency_mhz == 144.0
    # One speed of light, the C++ analysis's, for every conversion of metres.
    assert korvelin.C_MPS == korvelin._core.CLIGHT * 1e6 == 299792458.0
    assert lam == 299.792458 / 144.0


def test_grounds_reach_the_analysis():
    # A vertical dipole half a wavelength above a perfect ground is the pair of it and its
    # image in free space, fed alike; over a real ground the horizon is a null.
    above = [[0, 0, 0.5]]
    u = [[0, 0, 1]]
    horizon = [[90, 0], [60, 0]]
    perfect = korvelin.analyse(korvelin.Array(above, u, ground="perfect"), directions=horizon)
    image = korvelin.analyse(korvelin.Array([[0, 0, 0.5], [0, 0, -0.5]], u * 2, feeds=[1, 1]),
                             sphere=False)
    np.testing.assert_allclose(perfect.zin, image.zin[:1], rtol=1e-6)
    assert perfect.hemisphere and (perfect.theta_max, perfect.phi_max) == (90.0, 0.0)
    real = korvelin.analyse(korvelin.Array(above, u, ground=(13, 5e-3), frequency_mhz=14),
                            directions=horizon + [[120, 0]])
    assert real.gains[0] < 1e-6 * perfect.gains[0] and real.gains[1] > 0.1
    assert real.below_horizon.tolist() == [False, False, True]
    assert real.radiated_fraction < perfect.radiated_fraction
    free = korvelin.analyse(korvelin.Array(above, u))
    assert not free.hemisphere and free.radiated_fraction == pytest.approx(1, abs=2e-3)


def test_sweep_and_swr():
    lam = float(korvelin.wavelength_m(144.0))
    c, u = dipoles(3, 0.2, 0.48)
    a = korvelin.Array.from_metres(c * lam, u * lam, 144.0)
    freqs = [140.0, 144.0, 148.0]
    rs = korvelin.sweep(a, freqs, sphere=False, directions=[[90, 90]], z0=75.0)
    assert [r.frequency_mhz for r in rs] == freqs
    for f, r in zip(freqs, rs):
        one = korvelin.analyse(korvelin.Array.from_metres(c * lam, u * lam, f, radius=a.radius),
                               sphere=False, directions=[[90, 90]], z0=75.0)
        same(r.z, one.z)
        same(r.gains, one.gains)
        same(r.swr, one.swr)
    z = rs[1].zin[0]
    g = abs((z - 75) / (z + 75))
    assert korvelin.swr(z, 75.0) == pytest.approx((1 + g) / (1 - g))
    np.testing.assert_allclose(korvelin.swr([50, 100, -50, np.nan], 50.0),
                               [1.0, 2.0, np.inf, np.nan])


def feeds_changed():
    a = korvelin.Array(*dipoles(2))
    a.feeds = [1]
    return a


REFUSED = [
    # (what, build the call, status, words the message must hold)
    ("a dipole of 1.2 wavelengths, number 3",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(3, 0.3, [0.5, 0.5, 1.2]))),
     "thin_wire", "dipole 3"),
    ("10001 dipoles", lambda: korvelin.analyse(korvelin.Array(*dipoles(10001))), "bad_argument",
     "10000"),
    ("no dipole", lambda: korvelin.analyse(korvelin.Array(*dipoles(0))), "bad_argument",
     "0 dipoles"),
    ("centres that are not numbers", lambda: korvelin.Array("abc", [[0, 0, 1]]), "bad_argument",
     "centres"),
    ("a real ground without a frequency",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1), ground=(13, 5e-3))),
     "bad_argument", "frequency"),
    ("a real ground of eps_r below 1",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1), ground=(0.5, 0), frequency_mhz=14)),
     "bad_argument", "eps_r"),
    ("a dipole through the ground",
     lambda: korvelin.analyse(korvelin.Array([[0, 0, 0.1]], [[1, 0, 1]], ground="perfect")),
     "bad_argument", "dipole 1"),
    ("a ground of no kind", lambda: korvelin.Array(*dipoles(1), ground="wet"), "bad_argument",
     "ground"),
    ("orientations of the wrong shape", lambda: korvelin.Array(np.zeros((2, 3)), np.ones((3, 3))),
     "bad_argument", "orientations"),
    ("feeds of the wrong length", lambda: korvelin.Array(*dipoles(2), feeds=[1, 0, 0]),
     "bad_argument", "feeds"),
    ("no feed", lambda: korvelin.Array(*dipoles(2), feeds=[0, 0]), "bad_argument", "fed"),
    ("no feed, as numpy",
     lambda: korvelin.Array(*dipoles(2), feeds=np.zeros(2, complex)), "bad_argument", "fed"),
    ("numpy orientations of the wrong length",
     lambda: korvelin.Array(np.zeros((2, 3)), np.ones((3, 3)), np.ones(2, complex)),
     "bad_argument", "orientations"),
    ("numpy loads of the wrong length",
     lambda: korvelin.Array(*dipoles(2), np.ones(2, complex), np.zeros(3, complex)),
     "bad_argument", "loads"),
    ("metres without a frequency",
     lambda: korvelin.Array(*dipoles(1), units="metres"), "bad_argument", "frequency"),
    ("directions of the wrong shape",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), directions=[1, 2, 3]),
     "bad_argument", "directions"),
    ("feeds changed to the wrong length", lambda: korvelin.analyse(feeds_changed()),
     "bad_argument", "feeds"),
    ("axes and lengths that do not match",
     lambda: korvelin.orientations([[0, 0, 1], [1, 0, 0]], [0.5, 0.5, 0.5]), "bad_argument",
     "lengths"),
    ("a missing KVINP", lambda: korvelin.read_kvinp("/nonexistent/KVINP"), "bad_argument",
     "/nonexistent/KVINP"),
]


@pytest.mark.parametrize("what,call,status,words", REFUSED, ids=[r[0] for r in REFUSED])
def test_refusals_raise_error_with_the_message(what, call, status, words):
    with pytest.raises(korvelin.Error) as e:
        call()
    assert e.value.status == status, str(e.value)
    assert words in str(e.value)


UNCHECKED = [
    ("a 0.001-wavelength dipole", dict(centres=[[0, 0, 0]], orientations=[[0, 0, 0.002]]),
     "power balance check failed"),
    ("a 0.02-wavelength dipole", dict(centres=[[0, 0, 0]], orientations=[[0, 0, 0.04]]),
     "power balance check failed: the far field carries 1.07"),
    ("wires 2E-4 wavelength apart",
     dict(centres=[[0, 0, 0], [2e-4, 0, 0]], orientations=[[0, 0, 1], [0, 0, 1]]),
     "pass 0.0002 wavelength apart"),
    ("1E6 wavelengths from the origin",
     dict(centres=[[1e6, 0, 0], [1e6, 0.25, 0]], orientations=[[0, 0, 1], [0, 0, 1]]),
     "reach check failed"),
]


@pytest.mark.parametrize("what,array,words", UNCHECKED, ids=[u[0] for u in UNCHECKED])
def test_failed_self_checks_raise_or_come_flagged(what, array, words):
    a = korvelin.Array(**array, frequency_mhz=14)
    for sphere in (True, False):
        with pytest.raises(korvelin.Error) as e:
            korvelin.analyse(a, sphere=sphere)
        assert e.value.status == "failed_check" and words in str(e.value)
        with pytest.raises(korvelin.Error) as e:
            korvelin.sweep(a, [14.0], sphere=sphere)
        assert e.value.frequency_mhz == 14.0 and words in str(e.value)
        r = korvelin.analyse(a, sphere=sphere, accept_unchecked=True)
        assert not r.ok and r.status == "failed_check" and words in r.message
        assert r.z.shape == (a.n, a.n) and r.radiated_fraction is not None
        [m] = korvelin.analyse_many([a], sphere=sphere, accept_unchecked=True)
        assert m.status == "failed_check"
    with pytest.raises(korvelin.Error, match="angles must lie between -360 and 360"):
        korvelin.analyse(korvelin.Array(*dipoles(1)), directions=[[1e308, 0]],
                         accept_unchecked=True)


def test_radiated_fraction_without_the_sphere():
    r = korvelin.analyse(korvelin.Array(*dipoles(3)), sphere=False)
    assert r.d is None and r.radiated_fraction == pytest.approx(1, abs=1e-4)


def test_sweep_names_the_failing_frequency():
    # 0.45 m is 0.93 wavelength at 620 MHz, 1.0 at 666 MHz.
    a = korvelin.Array.from_metres([[0, 0, 0]], [[0, 0, 0.9]], 300.0, radius=1e-4)
    with pytest.raises(korvelin.Error) as e:
        korvelin.sweep(a, [300.0, 620.0, 700.0], sphere=False)
    assert e.value.status == "thin_wire" and e.value.frequency_mhz == 700.0
    assert str(e.value).startswith("at 700 MHz: ") and "dipole 1" in str(e.value)


def test_threads_give_the_sequential_results():
    designs = [korvelin.Array(*dipoles(6, 0.1 + 0.01 * k, 0.45 + 0.002 * k),
                              directions=[[90, 90], [90, 270]]) for k in range(48)]
    sequential = [korvelin.analyse(a) for a in designs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        pooled = list(pool.map(korvelin.analyse, designs))
    many = korvelin.analyse_many(designs, threads=8)
    for s, p, m in zip(sequential, pooled, many):
        for r in (p, m):
            same(s.currents, r.currents)
            same(s.gain, r.gain)
            same(s.gains, r.gains)
    with pytest.raises(korvelin.Error) as e:
        korvelin.analyse_many(designs[:3] + [korvelin.Array(*dipoles(2, 0.25, [0.5, 1.2]))])
    # Counted from 0 as in Python, with the report's number from 1 beside the index.
    assert e.value.index == 3 and str(e.value).startswith("arrays[3]: dipole 2 [1]")


def test_an_array_owns_its_tables_however_they_come():
    c, u = dipoles(3)
    f, z = np.array([0, 1, 0], complex), np.array([0, 5 + 2j, 0])
    want = korvelin.analyse(korvelin.Array(c, u, f, z), sphere=False).zin
    # numpy tables as they are, Fortran order, views, float feeds, lists: the same array,
    # every table a copy of its own.
    for args in [(c, u, f, z), (np.asfortranarray(c), u[:, :], f.real, z),
                 (c.tolist(), u.tolist(), f.tolist(), z.tolist()),
                 (c, np.hstack([u, u])[:, :3], f[::1], z.astype(np.complex64))]:
        a = korvelin.Array(*args)
        for mine, given in zip((a.centres, a.orientations, a.feeds, a.loads), args):
            assert isinstance(mine, np.ndarray) and not np.shares_memory(mine, given)
        same(korvelin.analyse(a, sphere=False).zin, want)
        a.loads[1] = 0   # a change in place reaches the next analysis
        assert korvelin.analyse(a, sphere=False).zin[1] != want[1]
    default = korvelin.Array(c, u)
    assert default.feeds.tolist() == [1, 0, 0] and default.loads.tolist() == [0, 0, 0]


def test_results_pickle_whole():
    a = korvelin.Array(*dipoles(3), feeds=[1, 0.5j, 0], loads=[0, 10 + 5j, 0],
                       ground=(10, 1e-2), frequency_mhz=14, directions=[[45, 90], [100, 0]])
    a.centres[:, 2] = 0.4
    r = korvelin.analyse(a)
    back = pickle.loads(pickle.dumps(r))
    names = [k for k, v in vars(korvelin.Result).items() if isinstance(v, property)]
    assert len(names) > 30
    for name in names:
        x, y = getattr(r, name), getattr(back, name)
        if isinstance(x, np.ndarray):
            same(x, y)
        else:
            assert x == y or (x != x and y != y), name


def test_forked_workers_analyse_after_the_parent_started_its_threads():
    # The parent's analyses of 16 dipoles start the worker threads; a forked child has none.
    script = """
import concurrent.futures, multiprocessing, numpy as np, korvelin
k = np.arange(16)
a = korvelin.Array(np.column_stack([0.5 * (k % 4), 0 * k, 0.5 * (k // 4)]),
                   np.tile([0.0, 0.0, 1.0], (16, 1)), feeds=np.ones(16))
d = korvelin.analyse(a).d
fork = multiprocessing.get_context("fork")
with concurrent.futures.ProcessPoolExecutor(2, mp_context=fork) as pool:
    assert list(pool.map(korvelin.analyse, [a, a])) and \
        [r.d for r in pool.map(korvelin.analyse, [a, a])] == [d, d]
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert out.stdout.strip() == "ok", out.stderr


def test_cmake_install_gives_an_importable_package(tmp_path):
    build = pathlib.Path(korvelin.__file__).parents[2]
    subprocess.run(["cmake", "--install", str(build), "--component", "python",
                    "--prefix", str(tmp_path)], check=True, capture_output=True)
    site = [p for p in tmp_path.rglob("korvelin/__init__.py")]
    assert len(site) == 1
    env = dict(os.environ, PYTHONPATH=str(site[0].parents[1]))
    out = subprocess.run(
        [sys.executable, "-c",
         "import korvelin; a = korvelin.read_kvinp(r'%s'); "
         "print(korvelin.__file__, round(korvelin.analyse(a).ddb, 2))"
         % (SOURCE / "testdata/golden/yagi5/KVINP")],
        check=True, capture_output=True, text=True, env=env, cwd=tmp_path).stdout.split()
    assert out[0].startswith(str(tmp_path)) and out[1] == "9.17"


def page_parts(page):
    """The numbers of a pattern page (its JSON block) and its two summary tables."""
    data = re.search(rb'<script type="application/json"[^>]*>(.*?)</script>', page, re.S)
    tables = re.search(rb'<table class="run">.*?</table>\n<table class="cuts">.*?</table>',
                       page, re.S)
    return json.loads(data.group(1)), tables.group(0)


def test_the_page_of_a_result_is_korvelin_plots_page_of_the_same_run(tmp_path):
    """For a KVINP array the module's page shows what korvelin-plot --html shows for the
    run: the same tables, and the same surface, cuts and wires to the digits of the files."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    (tmp_path / "KVINP").write_bytes((SOURCE / "examples/yagi5/KVINP").read_bytes())
    subprocess.run([os.environ["KV_BINARY"], str(tmp_path)], check=True, capture_output=True,
                   env=env)
    subprocess.run([os.environ["KV_PLOT_BINARY"], "--html", "--json", str(tmp_path)],
                   check=True, capture_output=True, env=env)
    array = korvelin.read_kvinp(tmp_path / "KVINP")
    mine = korvelin.pattern_page(korvelin.analyse(array), array)
    want, got = page_parts((tmp_path / "PATTERN.html").read_bytes()), page_parts(mine)
    # Mirror-image side lobes of equal level (this Yagi's horizontal plane has two) may be
    # told apart differently by the files' seven digits: the side lobe's angle is left out.
    angle = re.compile(rb'<tr><th scope="row">side lobe at cut angle.*?</tr>', re.S)
    assert angle.sub(b"", got[1]) == angle.sub(b"", want[1])
    for key in ("r", "cuts", "wires", "eye"):
        assert np.allclose(np.array(got[0][key], float), np.array(want[0][key], float),
                           rtol=0, atol=2e-5), key
    assert got[0]["fedname"] == "fed dipole 1"


def test_the_page_marks_every_feed_escapes_the_name_and_replaces_a_link(tmp_path):
    n = 4
    centres = np.array([[0.0, 0.5 * k, 0.0] for k in range(n)])
    array = korvelin.Array(centres, np.tile([0.0, 0.0, 1.0], (n, 1)),
                           feeds=[1, 0, 1j, 0], name='<b>"x"</b>',
                           design="</script><script>kvInjected=1</script>")
    result = korvelin.analyse(array)
    (tmp_path / "notes").write_text("mine\n")
    os.symlink("notes", tmp_path / "PATTERN.html")
    path = korvelin.write_html(result, array, tmp_path)
    page = pathlib.Path(path).read_bytes()
    data, _ = page_parts(page)
    assert [w[7] for w in data["wires"]] == [1, 0, 1, 0] and data["fedname"] == "fed dipoles"
    assert b"&lt;b&gt;&quot;x&quot;&lt;/b&gt;" in page and b"<b>" not in page
    assert page.count(b"<script") == 3
    assert b"ZINP" not in page
    for k in (0, 2):
        z = result.zin[k]
        assert f"feed at dipole {k + 1}: impedance, SWR (Z0 = 50 ohm)</th><td>".encode() in page
        assert f"SWR {korvelin.swr(z, 50.0):.2f}</td>".encode() in page
    assert (tmp_path / "notes").read_text() == "mine\n" and not os.path.islink(path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["PATTERN.html", "notes"]
    with pytest.raises(korvelin.Error, match="sphere"):
        korvelin.pattern_page(korvelin.analyse(array, sphere=False), array)


def forged(state):
    """A pickle of a Result whose state is STATE, as a tampered file would hold it: the
    opcodes of pickle protocol 2 for the class, a new object, and the state to set."""
    return (b"\x80\x02ckorvelin._core\nResult\n)\x81" + pickle.dumps(state, 2)[2:-1] +
            b"b.")


def _at(index, value):
    def change(state):
        state[index] = value(state[index]) if callable(value) else value
    return change


# (what, change of the state) for states that would read outside a table or lie.
TAMPERED = [
    ("a feed of dipole 7 of 2", _at(9, lambda f: [(7,) + tuple(f[0][1:])])),
    ("a negative feed index", _at(9, lambda f: [(-1,) + tuple(f[0][1:])])),
    ("two feeds of one dipole", _at(9, lambda f: [f[0], f[0]])),
    ("an empty gain grid", _at(19, [])),
    ("cuts cut short", _at(24, lambda c: c[:10])),
    ("more dipoles than the tables hold", _at(4, 3)),
    ("a negative dipole count", _at(4, -5)),
    ("a huge dipole count", _at(4, 10**30)),
    ("an unknown status", _at(1, 99)),
    ("a maximum off the grid", _at(22, 2.5)),
    ("a NaN gain", _at(19, lambda g: [float("nan")] + g[1:])),
    ("a directivity not the grid's", _at(20, lambda d: 2 * d)),
    ("a feed entry of three values", _at(9, lambda f: [f[0][:3]])),
    ("a list where a number belongs", _at(3, [1, 2])),
    ("another version", _at(0, "korvelin.Result/9")),
    ("too few values", lambda s: s.pop()),
]


@pytest.mark.parametrize("what,change", TAMPERED, ids=[t[0] for t in TAMPERED])
def test_a_tampered_pickle_is_refused(what, change):
    r = korvelin.analyse(korvelin.Array(*dipoles(2)), directions=[[90, 0]])
    state = list(r.__getstate__())
    assert pickle.loads(forged(tuple(state))).zin[0] == r.zin[0]
    change(state)
    with pytest.raises(korvelin.Error, match="not the state of a korvelin.Result"):
        pickle.loads(forged(tuple(state)))
    with pytest.raises(korvelin.Error):
        pickle.loads(forged(state))   # not even a tuple


def test_a_failed_result_pickles_whole():
    a = korvelin.Array(*dipoles(1, 0.25, 1.2))
    r = korvelin._core.analyse(a._arguments(), (True, np.empty((0, 2)), 50.0, 1, 0, 0.05, 0,
                                                True, False))
    assert not r.ok
    back = pickle.loads(pickle.dumps(r))
    assert (back.status, back.message, back.n) == (r.status, r.message, r.n)


def kvinp_fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


def kvinp_sparse(tmp_path):
    path = tmp_path / "huge"
    with open(path, "wb") as f:
        f.truncate(10 << 30)   # 10 GB of holes: nothing is written
    return path


def kvinp_grown(tmp_path):
    # Just past the limit with real bytes: refused from its size, not after reading it.
    path = tmp_path / "long"
    path.write_bytes(b" " * ((1 << 20) + 1))
    return path


# (what, make the path in tmp_path, words of the message)
KVINP_REFUSED = [
    ("a FIFO no one writes", kvinp_fifo, "not a regular file"),
    ("/dev/zero", lambda tmp: pathlib.Path("/dev/zero"), "not a regular file"),
    ("a 10 GB file", kvinp_sparse, "larger than 1048576 bytes"),
    ("a file 1 byte over the limit", kvinp_grown, "larger than 1048576 bytes"),
    ("a directory", lambda tmp: tmp, "is a directory"),
    ("a missing file", lambda tmp: tmp / "none", "No such file"),
]


@pytest.mark.parametrize("what,make,words", KVINP_REFUSED, ids=[k[0] for k in KVINP_REFUSED])
def test_read_kvinp_reads_only_a_bounded_regular_file(tmp_path, what, make, words):
    path = make(tmp_path)
    # In a child, so that a read that would wait or grow for ever fails the test instead.
    script = ("import sys, korvelin\n"
              "try:\n    korvelin.read_kvinp(sys.argv[1])\n"
              "except korvelin.Error as e:\n    print(e.status, e, sep='|')\n")
    out = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                         text=True, timeout=30)
    assert out.returncode == 0 and out.stdout, out.stderr
    status, message = out.stdout.rstrip("\n").split("|", 1)
    assert status == "bad_argument" and message.startswith(str(path) + ": ")
    assert words in message


def test_read_kvinp_keeps_the_bytes_of_names(tmp_path):
    text = (SOURCE / "examples/yagi5/KVINP").read_bytes().split(b"\n", 1)[1]
    # The name is six bytes: UTF-8 is kept, a character cut in two is shown as U+FFFD.
    for name, want in [("Grüß", "Grüß"), ("Grü天", "Grü\ufffd"), ("天线", "天线")]:
        (tmp_path / "KVINP").write_bytes(name.encode() + b"\n" + text)
        assert korvelin.read_kvinp(tmp_path / "KVINP").name == want


def set_attribute(name, value, **keywords):
    def call():
        a = korvelin.Array(*dipoles(2), **keywords)
        setattr(a, name, value)
        return korvelin.analyse(a, sphere=False)
    return call


# (what, the call) for arguments that are refused with korvelin.Error and the words of it.
WRONG_TYPES = [
    ("radius set to text", set_attribute("radius", "thin"), "radius"),
    ("radius set to a list", set_attribute("radius", [1e-4, 2e-4]), "radius"),
    ("feeds set to text", set_attribute("feeds", "ab"), "feeds"),
    ("loads set to a dict", set_attribute("loads", {"a": 1}), "loads"),
    ("centres set to None", set_attribute("centres", None), "centres"),
    ("orientations set to an object", set_attribute("orientations", object()), "orientations"),
    ("rlc_loads set to text", set_attribute("rlc_loads", "rlc"), "rlc_loads"),
    ("frequency set to text", set_attribute("frequency_mhz", "high"), "frequency_mhz"),
    ("directions set to text", set_attribute("directions", "up"), "directions"),
    ("units set to feet", set_attribute("units", "feet"), "units"),
    ("units set to None", set_attribute("units", None), "units"),
    ("units set to metres without a frequency", set_attribute("units", "metres"), "frequency"),
    ("complex centres", lambda: korvelin.Array([[0, 0, 1j]], [[0, 0, 1]]), "complex"),
    ("complex centres set later", set_attribute("centres", np.zeros((2, 3)) + 0.5j),
     "complex"),
    ("complex orientations", lambda: korvelin.Array([[0, 0, 0]], [[0, 0, 1 + 1j]]), "complex"),
    ("a complex radius", lambda: korvelin.Array(*dipoles(1), radius=1e-4 + 1j), "complex"),
    ("complex directions",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), directions=[[90j, 0]]), "complex"),
    ("complex frequencies",
     lambda: korvelin.sweep(korvelin.Array(*dipoles(1), frequency_mhz=14), [14 + 1j]),
     "complex"),
    ("z0 as text", lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), z0="fifty"), "z0"),
    ("threads as a float",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), threads=1.5), "threads"),
    ("read_kvinp of a number", lambda: korvelin.read_kvinp(17), "path"),
]


@pytest.mark.parametrize("what,call,words", WRONG_TYPES, ids=[w[0] for w in WRONG_TYPES])
def test_wrong_types_raise_error(what, call, words):
    with pytest.raises(korvelin.Error) as e:
        call()
    assert words in str(e.value)


INTERRUPTED = """
import os, signal, sys, threading, time
import numpy as np, korvelin
k = np.arange(40)
a = korvelin.Array(np.column_stack([0.5 * (k % 8), 0 * k, 0.6 * (k // 8)]),
                   np.tile([0.0, 0.0, 1.0], (40, 1)), feeds=np.ones(40), frequency_mhz=14)
start = time.perf_counter()
korvelin.analyse(a, threads=1)
one = time.perf_counter() - start
count = int(30 / one) + 1          # some 30 s of work, were it not stopped
call = {"sweep": lambda: korvelin.sweep(a, np.linspace(13, 15, count), threads=1),
        "many1": lambda: korvelin.analyse_many([a] * count, threads=1),
        "many4": lambda: korvelin.analyse_many([a] * (4 * count), threads=4)}[sys.argv[1]]
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.perf_counter()
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.perf_counter() - start, one)
"""


@pytest.mark.parametrize("call", ["sweep", "many1", "many4"])
def test_ctrl_c_stops_a_long_batch(call):
    out = subprocess.run([sys.executable, "-c", INTERRUPTED, call], capture_output=True,
                         text=True, timeout=120)
    words = out.stdout.split()
    assert words and words[0] == "interrupted", out.stdout + out.stderr
    # Stopped after the analysis at hand, long before the 30 s the whole batch takes.
    assert float(words[1]) < 0.3 + 5.0 + 20 * float(words[2])


def page_rows(page):
    """The rows of the page's first summary table as {label: value}, tags dropped."""
    table = re.search(rb'<table class="run">(.*?)</table>', page, re.S).group(1).decode()
    rows = re.findall(r'<tr><th scope="row">(.*?)</th><td>(.*?)</td></tr>', table)
    return {re.sub(r"<.*?>", "", k): v for k, v in rows}


def cut_header(page):
    return re.search(rb'<table class="cuts">\n<tr><th></th><th scope="col">(.*?)</th>',
                     page).group(1).decode()


YAGI = [[0, -0.2, 0], [0, 0, 0], [0, 0.2, 0]], korvelin.orientations([0, 0, 1], [0.49, 0.47, 0.44])
# (what, the array, the rows the summary must hold, words of its first cut's name)
PAGES = [
    ("a lossless array in free space", korvelin.Array(*YAGI),
     {"directivity D": "dBi (lossless)"}, "horizontal plane"),
    ("loads", korvelin.Array(*YAGI, loads=[0, 20, 0]),
     {"gain G (against the input power)": "dBi", "radiation efficiency": "dissipated in the loads"},
     "horizontal plane"),
    ("a perfect ground", korvelin.Array(np.array(YAGI[0]) + [0, 0, 0.5], YAGI[1],
                                        ground="perfect"),
     {"gain G (against the input power)": "dBi", "ground": "perfectly conducting"},
     "elevation plane through the maximum"),
    ("a real ground", korvelin.Array(np.array(YAGI[0]) + [0, 0, 0.5], YAGI[1],
                                     ground=(13, 5e-3), frequency_mhz=14),
     {"radiation efficiency": "absorbed by the ground", "ground": "S/m"},
     "elevation plane through the maximum"),
]


@pytest.mark.parametrize("what,array,rows,cut", PAGES, ids=[p[0] for p in PAGES])
def test_the_page_says_what_the_result_is(what, array, rows, cut):
    r = korvelin.analyse(array)
    page = korvelin.pattern_page(r, array)
    got = page_rows(page)
    for label, words in rows.items():
        assert words in got.get(label, ""), (label, got)
    assert cut_header(page).startswith(cut)
    data, _ = page_parts(page)
    if "lossless" in got.get("directivity D", ""):
        assert "radiation efficiency" not in got
        return
    # Gain, directivity and efficiency as they are: G = D * efficiency.
    gain = float(re.search(r"= (-?[\d.]+) dBi", got["gain G (against the input power)"]).group(1))
    directivity = float(got["directivity D = G / efficiency"].split()[0])
    efficiency = float(got["radiation efficiency"].split()[0]) / 100
    assert gain == pytest.approx(r.ddb, abs=0.01)
    assert directivity - gain == pytest.approx(-10 * np.log10(efficiency), abs=0.02)
    want = r.radiated_fraction if array.ground not in (None, "perfect") else r.efficiency
    assert efficiency == pytest.approx(want, abs=1e-3)
    if array.ground is None:
        assert data["ground"] == 0
        return
    # Over a ground: the elevation cut holds the maximum (0 dB at theta_max), the array is
    # drawn at its height above the plane through the origin.
    assert data["ground"] == 1 and data["elev"] == r.phi_max
    assert max(data["cuts"][0]) == 0.0 and data["cuts"][0][int(r.theta_max)] > -0.5
    # The back of the elevation cut is the same elevation on the other side, not the
    # direction below the plane, where there is no field.
    back = re.search(rb"front-to-back at the same elevation, dB</th><td>(.*?)</td>", page)
    assert float(back.group(1)) > 0
    top = re.search(rb"<tr><th scope=\"row\">maximum, dBi</th><td>(.*?)</td>", page).group(1)
    assert float(top) >= round(r.ddb, 2)
    # The longest dipole, 0.49 long, reaches from 0.255 to 0.745 above the plane.
    z = np.array([w[3] for w in data["wires"]] + [w[6] for w in data["wires"]])
    assert z.min() > 0 and z.max() / z.min() == pytest.approx(0.745 / 0.255, rel=1e-3)


def test_the_page_keeps_utf8_names():
    array = korvelin.Array(*YAGI, name="Grüß 天线", design="Ωmega → 📡")
    page = korvelin.pattern_page(korvelin.analyse(array), array)
    assert "<h1 id=\"kv-name\">Grüß 天线</h1>".encode() in page
    assert "<title>Grüß 天线 ".encode() in page
    assert ">Ωmega → 📡</p>".encode() in page


# The segment model.

def close(a, b, rtol=1e-10):
    """Within RTOL of the larger magnitude of B (the segment model's dense algebra may sum in
    another order on other threads)."""
    a, b = np.asarray(a).ravel(), np.asarray(b).ravel()
    assert a.shape == b.shape
    assert np.all(np.abs(a - b) <= rtol * np.max(np.abs(b))), np.max(np.abs(a - b))


@pytest.mark.parametrize("name", GOLDEN)
def test_golden_arrays_by_segments_give_the_cpp_apis_numbers(name):
    path = SOURCE / "testdata/golden" / name / "KVINP"
    want = api_dump(path, True, "segments")
    array = korvelin.read_kvinp(path)
    if want["status"] != "ok":
        with pytest.raises(korvelin.Error) as e:
            korvelin.analyse(array, model="segments")
        assert (e.value.status, str(e.value)) == (want["status"], want["message"])
        return
    r = korvelin.analyse(array, model="segments")
    assert r.model == "segments" and r.zin.shape == (array.n,) and r.n > array.n
    for got, key in [(r.z, "z"), (r.currents, "currents"), (r.zin[0], "feed_zin"),
                     (r.segment_currents, "segment_currents")]:
        close(got, cx(want[key]))
    close(r.segment_positions, want["segment_positions"])
    close(r.gain, want["gain"])
    close([r.rcond], want["rcond"], 1e-6)
    # The dipole model of the same array (if it takes it): the same shapes per dipole.
    if api_dump(path, True)["status"] == "ok":
        d = korvelin.analyse(array)
        assert d.model == "dipole" and d.segment_currents is None and d.rcond == 0.0
        assert d.zin.shape == r.zin.shape and abs(d.zin[0] / r.zin[0] - 1) < 0.3


# (what, wires (x1 y1 z1 x2 y2 z2 radius segments), feeds (wire, position), ground)
STRUCTURES = [
    ("dipole", [(0, 0, -0.25, 0, 0, 0.25, 1e-3, 21)], [(0, 0.5)], False),
    ("folded dipole",
     [(-0.24, 0, 0, 0.24, 0, 0, 1e-3, 25), (-0.24, 0, 0.02, 0.24, 0, 0.02, 1e-3, 25),
      (-0.24, 0, 0, -0.24, 0, 0.02, 1e-3, 1), (0.24, 0, 0, 0.24, 0, 0.02, 1e-3, 1)],
     [(0, 0.5)], False),
    ("monopole over a perfect ground", [(0, 0, 0, 0, 0, 0.25, 1e-3, 11)], [(0, 0.0)], True),
    ("two feeds on one wire", [(0, 0, -0.5, 0, 0, 0.5, 1e-3, 40)], [(0, 0.25), (0, 0.75)],
     False),
]


def wires_of(wires, feeds, ground):
    w = np.array(wires, dtype=float)
    return korvelin.Wires(w[:, 0:3], w[:, 3:6], w[:, 6], w[:, 7].astype(int),
                          feeds=[f + (1.0,) for f in feeds],
                          ground="perfect" if ground else None)


@pytest.mark.parametrize("what,wires,feeds,ground", STRUCTURES, ids=[s[0] for s in STRUCTURES])
def test_wire_structures_give_the_cpp_apis_numbers(tmp_path, what, wires, feeds, ground):
    text = "".join("wire " + " ".join(f"{x!r}" for x in w) + "\n" for w in wires)
    text += "".join(f"feed {f[0]} {f[1]!r}\n" for f in feeds) + ("ground perfect\n" if ground else "")
    (tmp_path / "wires").write_text(text)
    want = api_dump(tmp_path / "wires", True, "--wires")
    assert want["status"] == "ok"
    r = korvelin.analyse(wires_of(wires, feeds, ground))
    assert r.model == "segments" and r.hemisphere == ground
    close(r.z, cx(want["z"]))
    close(r.feed_impedances, cx(want["feed_zin"]))
    close(r.segment_currents, cx(want["segment_currents"]))
    close(r.segment_positions, want["segment_positions"])
    close(r.gain, want["gain"])
    close(r.cuts, want["cuts"])
    assert r.feed_dipoles.tolist() == [f[0] for f in feeds]
    # The segments run wire after wire, each from its end a to its end b, and the currents
    # are continuous from one segment to the next along a wire.
    n = len(wires)
    assert sorted(set(r.segment_wires.tolist())) == list(range(n))
    first = [np.flatnonzero(r.segment_wires == k)[0] for k in range(n)]
    np.testing.assert_allclose(r.segment_positions[first, 0], np.array(wires)[:, 0:3],
                               atol=1e-12)
    same_wire = r.segment_wires[1:] == r.segment_wires[:-1]
    np.testing.assert_allclose(r.segment_currents[1:, 0][same_wire],
                               r.segment_currents[:-1, 2][same_wire], atol=1e-9)
    if len(feeds) > 1 and len(set(f[0] for f in feeds)) < len(feeds):
        with pytest.raises(korvelin.Error, match="more than one feed"):
            r.zin


def test_segment_model_physics():
    # A monopole over a perfect ground has half the impedance of the dipole of twice its
    # length in free space; a dipole of two segments is the dipole model within 0.2 %.
    mono = korvelin.analyse(korvelin.Wires([[0, 0, 0]], [[0, 0, 0.25]], segments=10,
                                           feeds=[(0, 0.0)], ground="perfect"), sphere=False)
    dip = korvelin.analyse(korvelin.Wires([[0, 0, -0.25]], [[0, 0, 0.25]], segments=20),
                           sphere=False)
    np.testing.assert_allclose(mono.zin[0], dip.zin[0] / 2, rtol=1e-6)
    c, u = dipoles(3, 0.2, [0.49, 0.47, 0.44])
    yagi = korvelin.Array(c, u, feeds=[0, 1, 0], directions=[[90, 90], [90, 270]])
    one = korvelin.analyse(yagi)
    two = korvelin.analyse(yagi, model="segments", segments_per_dipole=2)
    assert two.n == 3 and two.segment_wires.tolist() == [0, 0, 1, 1, 2, 2]
    assert abs(two.zin[1] / one.zin[1] - 1) < 2e-3
    np.testing.assert_allclose(two.gains, one.gains, rtol=2e-3)
    # The Array by segments is the structure of its dipoles as wires fed at their centres.
    many = korvelin.analyse(yagi, model="segments", segments_per_dipole=10)
    ends = c - u / 4, c + u / 4
    wires = korvelin.analyse(korvelin.Wires(*ends, segments=10, feeds=[(1, 0.5)],
                                            directions=yagi.directions))
    close(many.z, wires.z, 1e-12)
    close(many.feed_impedances, wires.feed_impedances, 1e-12)
    close(many.gain, wires.gain, 1e-12)
    # Automatic segments follow segment_length; the matrix may be left out.
    fine = korvelin.analyse(yagi, model="segments", segment_length=0.025, keep_matrix=False)
    coarse = korvelin.analyse(yagi, model="segments")
    assert fine.z is None and fine.n > 1.8 * coarse.n
    # Helpers: a loop of 36 wires (one wavelength round), a helix; Wires join with +.
    loop = korvelin.arc(36, 1 / (2 * np.pi), 0, 360, 1e-3)
    assert loop.n == 36 and np.allclose(loop.a[1:], loop.b[:-1])
    r = korvelin.analyse(loop, sphere=False)
    assert 80 < r.zin[0].real < 160
    h = korvelin.helix(40, 0.25, 1.0, 0.15, 0.15, 1e-3)
    assert h.n == 40 and np.allclose(np.hypot(h.a[:, 0], h.a[:, 1]), 0.15)
    pair = korvelin.Wires(*ends, feeds=[(1, 0.5)]) + korvelin.Wires(
        c[:1] + [0, 0, 2], c[:1] + [0, 0, 2.5], feeds=[(0, 0.5, 1j)])
    assert pair.n == 4 and pair.feeds[-1] == (3, 0.5, 1j)


def test_segment_results_pickle_whole_and_analyse_many_takes_wires():
    w = korvelin.Wires([[0, 0, 0], [0, 0, 0.25]], [[0, 0, 0.25], [0.2, 0, 0.25]],
                       feeds=[(0, 0.0)], loads=[(1, 0.5, 20 + 5j)], ground="perfect",
                       directions=[[45, 0]])
    r = korvelin.analyse(w)
    back = pickle.loads(pickle.dumps(r))
    for name in [k for k, v in vars(korvelin.Result).items() if isinstance(v, property)]:
        x, y = getattr(r, name), getattr(back, name)
        if isinstance(x, np.ndarray):
            same(x, y)
        else:
            assert x == y or (x != x and y != y), name
    assert r.loss_power > 0 and r.directivity > r.d
    many = korvelin.analyse_many([w, w.copy(), korvelin.Array(*dipoles(2))], threads=3)
    assert [m.model for m in many] == ["segments", "segments", "dipole"]
    close(many[1].gain, r.gain, 1e-12)
    # A version 1 state (before the segment model) is still read.
    d = korvelin.analyse(korvelin.Array(*dipoles(2)))
    old = ("korvelin.Result/1",) + tuple(d.__getstate__()[1:28])
    assert pickle.loads(forged(old)).zin[0] == d.zin[0]


def _segment_at(index, value):
    def change(state):
        state[index] = value(state[index]) if callable(value) else value
    return change


# (what, change of a segment model's state)
SEGMENTS_TAMPERED = [
    ("an unknown model", _segment_at(28, 7)),
    ("segments out of the order of the wires", _segment_at(30, lambda w: w[::-1])),
    ("segment tables of different lengths", _segment_at(31, lambda p: p[:-1])),
    ("a feed of no wire", _segment_at(9, lambda f: [(5,) + tuple(f[0][1:])])),
    ("no segments", _segment_at(30, [])),
    ("a negative condition estimate", _segment_at(29, -1.0)),
]


@pytest.mark.parametrize("what,change", SEGMENTS_TAMPERED, ids=[t[0] for t in SEGMENTS_TAMPERED])
def test_a_tampered_segment_pickle_is_refused(what, change):
    r = korvelin.analyse(korvelin.Wires([[0, 0, -0.25], [0, 0, 0.25]],
                                        [[0, 0, 0.25], [0.1, 0, 0.25]]), sphere=False)
    state = list(r.__getstate__())
    assert pickle.loads(forged(tuple(state))).zin[0] == r.zin[0]
    change(state)
    with pytest.raises(korvelin.Error, match="not the state of a korvelin.Result"):
        pickle.loads(forged(tuple(state)))


ONE = [[0, 0, -0.25]], [[0, 0, 0.25]]
# (what, the call, words of the message) for the segment model's and the module's arguments.
SEGMENT_ERRORS = [
    ("a model of no name", lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), model="nec"),
     "model"),
    ("the dipole model of wires", lambda: korvelin.analyse(korvelin.Wires(*ONE), model="dipole"),
     "segment model"),
    ("a feed on no wire", lambda: korvelin.analyse(korvelin.Wires(*ONE, feeds=[(3, 0.5)])),
     "wire index 3"),
    ("a feed past the wire's end",
     lambda: korvelin.analyse(korvelin.Wires(*ONE, feeds=[(0, 1.5)])), "position"),
    ("a feed that is no tuple", lambda: korvelin.Wires(*ONE, feeds=[7]), "feeds[0]"),
    ("a load of no kind", lambda: korvelin.Wires(*ONE, loads=[(0, 0.5, "x", 1, 0, 0)]),
     "loads[0] kind"),
    ("wires side by side",
     lambda: korvelin.analyse(korvelin.Wires([[0, 0, -0.25], [1e-4, 0, -0.2]],
                                             [[0, 0, 0.25], [1e-4, 0, 0.3]])), "wire 1"),
    ("segments as text", lambda: korvelin.Wires(*ONE, segments="many"), "segments"),
    ("segments_per_dipole 1",
     lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), model="segments",
                              segments_per_dipole=1), "segments_per_dipole"),
    ("segment_length as text",
     lambda: korvelin.analyse(korvelin.Wires(*ONE), segment_length="short"), "segment_length"),
    ("a complex z0", lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), z0=50 + 1j), "z0"),
    ("negative threads", lambda: korvelin.analyse(korvelin.Array(*dipoles(1)), threads=-2),
     "threads"),
    ("z0 of swr that does not broadcast", lambda: korvelin.swr([50, 60, 70], [50, 75]),
     "broadcast"),
    ("a negative z0 of swr", lambda: korvelin.swr(50, -50), "z0"),
    ("analyse of a list", lambda: korvelin.analyse([1, 2]), "korvelin.Array"),
    ("arc of no segments", lambda: korvelin.arc(0, 1, 0, 90), "segments"),
]


@pytest.mark.parametrize("what,call,words", SEGMENT_ERRORS, ids=[e[0] for e in SEGMENT_ERRORS])
def test_segment_model_arguments_raise_error(what, call, words):
    with pytest.raises(korvelin.Error) as e:
        call()
    assert isinstance(e.value, ValueError) and words in str(e.value), str(e.value)


def test_repr_and_html():
    big = korvelin.Array(*dipoles(60), feeds=np.ones(60))
    assert repr(big) == "korvelin.Array(60 dipoles in wavelengths, fed [0, 1, 2, ..., 59], " \
                        "radius 0.0001)"
    assert "1 dipole in" in repr(korvelin.Array(*dipoles(1)))
    r = korvelin.analyse(korvelin.Array(*dipoles(2)))
    page = r._repr_html_()
    assert page.count("<svg") == 1 and "directivity" in page and "73." in page
    assert "feed [0]: dipole 1 [0]" in page
    assert "<svg" not in korvelin.analyse(korvelin.Array(*dipoles(1)), sphere=False)._repr_html_()
    s = korvelin.analyse(korvelin.Wires(*ONE), sphere=False)
    assert "segments, 1 wire, 10 segments, 9 unknowns" in repr(s)


def test_the_docstrings_examples_run():
    import doctest
    result = doctest.testmod(korvelin, extraglobs={"korvelin": korvelin, "np": np})
    assert result.attempted >= 8 and result.failed == 0


# The dipole model warns, in a category of the module's own, where the segment model finds it
# more than 0.5 dB or 10 % off; the segment model and a resonant thin array do not.
@pytest.mark.parametrize("lengths,spacing,radius,model,says", [
    ([0.5], 0.2, 1e-4, "dipole", None),
    ([0.5], 0.2, 1e-3, "dipole", "thick elements"),
    ([0.47, 0.51], 0.05, 1e-4, "dipole", "apart"),
    ([0.5], 0.2, 1e-3, "segments", None),
])
def test_model_warnings(lengths, spacing, radius, model, says):
    import warnings as w
    n = len(lengths)
    a = korvelin.Array([[0, spacing * k, 0] for k in range(n)],
                       [[0, 0, 2 * length] for length in lengths], radius=radius)
    with w.catch_warnings(record=True) as caught:
        w.simplefilter("always")
        r = korvelin.analyse(a, sphere=False, model=model)
    got = [str(c.message) for c in caught if issubclass(c.category, korvelin.ModelWarning)]
    assert got == list(r.warnings)
    if says is None:
        assert got == []
    else:
        assert len(got) == 1 and says in got[0] and "segment model" in got[0]

// The N-port part of korvelin._core (api/nport.h): port matrices, Touchstone files and the
// scan of a phased array, over plain numpy arrays. As in the rest of the extension, a
// failure is returned as (status, message) and the package (korvelin/nport.py) raises
// korvelin.Error from it; only malformed arguments raise ValueError here.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/large.h"
#include "api/nport.h"
#include "plot/plothtml.h"
#include "plot/plotsmith.h"

namespace py = pybind11;

korvelin::Array make_array(const py::tuple& t);   // korvelin_py.cc

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Complexes = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<int, py::array::c_style | py::array::forcecast>;

template <typename T>
py::array_t<T> array_of(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
  std::size_t count = 1;
  for (py::ssize_t e : shape) count *= static_cast<std::size_t>(e);
  if (v.size() != count) throw py::value_error("internal: a result of the wrong size");
  py::array_t<T> a(shape);
  if (count > 0) std::memcpy(a.mutable_data(), v.data(), sizeof(T) * count);
  return a;
}

template <typename T, typename A>
std::span<const T> span_of(const A& a) {
  return std::span<const T>(a.data(), static_cast<std::size_t>(a.size()));
}

korvelin::TouchstoneParameter parameter_of(const std::string& s) {
  if (s == "S") return korvelin::TouchstoneParameter::s;
  if (s == "Y") return korvelin::TouchstoneParameter::y;
  if (s == "Z") return korvelin::TouchstoneParameter::z;
  throw py::value_error("the parameter must be 'S', 'Y' or 'Z', not '" + s + "'");
}

korvelin::TouchstoneFormat format_of(const std::string& s) {
  if (s == "RI") return korvelin::TouchstoneFormat::ri;
  if (s == "MA") return korvelin::TouchstoneFormat::ma;
  if (s == "DB") return korvelin::TouchstoneFormat::db;
  throw py::value_error("the format must be 'RI', 'MA' or 'DB', not '" + s + "'");
}

korvelin::FrequencyUnit unit_of(const std::string& s) {
  if (s == "HZ") return korvelin::FrequencyUnit::hz;
  if (s == "KHZ") return korvelin::FrequencyUnit::khz;
  if (s == "MHZ") return korvelin::FrequencyUnit::mhz;
  if (s == "GHZ") return korvelin::FrequencyUnit::ghz;
  throw py::value_error("the unit must be 'HZ', 'KHZ', 'MHZ' or 'GHZ', not '" + s + "'");
}

const char* names[3][4] = {{"S", "Y", "Z", ""}, {"RI", "MA", "DB", ""}, {"HZ", "KHZ", "MHZ", "GHZ"}};

korvelin::PortMatrices ports_of(const Complexes& s, const Doubles& z0) {
  if (s.ndim() != 2 || s.shape(0) != s.shape(1) || z0.ndim() != 1 || z0.shape(0) != s.shape(0))
    throw py::value_error("s must be (p, p) and z0 (p,)");
  korvelin::PortMatrices pm;
  pm.p = static_cast<int>(s.shape(0));
  pm.s.assign(s.data(), s.data() + s.size());
  pm.z0.assign(z0.data(), z0.data() + z0.size());
  return pm;
}

}  // namespace

void bind_nport(py::module_& m) {
  m.def(
      "port_matrices",
      [](const Complexes& z, const Ints& ports, const Doubles& z0) {
        if (z.ndim() != 2 || z.shape(0) != z.shape(1))
          throw py::value_error("z must be a square matrix (n, n)");
        if (ports.ndim() != 1 || z0.ndim() != 1)
          throw py::value_error("ports and z0 must be one-dimensional");
        korvelin::PortMatrices pm;
        {
          py::gil_scoped_release unlocked;
          pm = korvelin::port_matrices(span_of<std::complex<double>>(z),
                                       static_cast<int>(z.shape(0)), span_of<int>(ports),
                                       span_of<double>(z0));
        }
        py::dict d;
        d["status"] = korvelin::status_name(pm.status);
        d["message"] = pm.message;
        if (pm.ok()) {
          d["zp"] = array_of(pm.zp, {pm.p, pm.p});
          d["yp"] = array_of(pm.yp, {pm.p, pm.p});
          d["s"] = array_of(pm.s, {pm.p, pm.p});
          d["z0"] = array_of(pm.z0, {pm.p});
        }
        return d;
      },
      py::arg("z"), py::arg("ports"), py::arg("z0"));

  // The port matrices of an analysis over its feeds: the rows of their unknowns (the
  // dipoles, or the segment model's basis currents) and the signs of their currents.
  m.def(
      "result_port_matrices",
      [](const korvelin::Result& r, const Doubles& z0) {
        if (z0.ndim() != 1) throw py::value_error("z0 must be one-dimensional");
        korvelin::PortMatrices pm;
        {
          py::gil_scoped_release unlocked;
          pm = korvelin::port_matrices(r, span_of<double>(z0));
        }
        py::dict d;
        d["status"] = korvelin::status_name(pm.status);
        d["message"] = pm.message;
        if (pm.ok()) {
          d["zp"] = array_of(pm.zp, {pm.p, pm.p});
          d["yp"] = array_of(pm.yp, {pm.p, pm.p});
          d["s"] = array_of(pm.s, {pm.p, pm.p});
          d["z0"] = array_of(pm.z0, {pm.p});
        }
        return d;
      },
      py::arg("result"), py::arg("z0"));

  // The plotting library built into the extension (plot/vendor/) and its version, for the
  // pages the package writes itself.
  m.def("plot_library", [] {
    return py::make_tuple(py::bytes(std::string(kv::PlotLibrary())),
                          std::string(kv::PlotLibraryVersion()));
  });
  // The drawing script of the Smith chart page (plot/plotsmith.h), shared with korvelin-plot.
  m.def("smith_script", [] { return std::string(kv::SmithScript()); });

  // The impedance matrix of an array of any size (api/large.h), and its port patterns.
  m.def(
      "impedance_matrix",
      [](const py::tuple& array, int threads) {
        const korvelin::Array a = make_array(array);
        korvelin::ImpedanceMatrix z;
        {
          py::gil_scoped_release unlocked;
          z = korvelin::impedance_matrix(a, threads);
        }
        py::dict d;
        d["status"] = korvelin::status_name(z.status);
        d["message"] = z.message;
        if (z.ok()) {
          d["z"] = array_of(z.z, {z.n, z.n});
          d["frequency_mhz"] = z.frequency_mhz;
        }
        return d;
      },
      py::arg("array"), py::arg("threads"));

  m.def(
      "port_patterns",
      [](const py::tuple& array, const Doubles& directions, int threads) {
        if (directions.ndim() != 2 || directions.shape(1) != 2)
          throw py::value_error("directions must have shape (m, 2)");
        const korvelin::Array a = make_array(array);
        std::vector<korvelin::Direction> dirs;
        for (py::ssize_t k = 0; k < directions.shape(0); ++k)
          dirs.push_back({directions.data()[2 * k], directions.data()[2 * k + 1]});
        korvelin::PortPatterns pat;
        {
          py::gil_scoped_release unlocked;
          pat = korvelin::port_patterns(a, dirs, threads);
        }
        py::dict d;
        d["status"] = korvelin::status_name(pat.status);
        d["message"] = pat.message;
        if (pat.ok()) {
          const auto nd = static_cast<py::ssize_t>(dirs.size());
          d["e_theta"] = array_of(pat.e_theta, {nd, pat.p});
          d["e_phi"] = array_of(pat.e_phi, {nd, pat.p});
          d["gain_factor"] = pat.gain_factor;
        }
        return d;
      },
      py::arg("array"), py::arg("directions"), py::arg("threads"));

  m.def(
      "read_touchstone",
      [](const std::string& path) {
        korvelin::Touchstone t;
        {
          py::gil_scoped_release unlocked;
          t = korvelin::read_touchstone(path);
        }
        py::dict d;
        d["status"] = korvelin::status_name(t.status);
        d["message"] = t.message;
        if (t.ok()) {
          const auto nf = static_cast<py::ssize_t>(t.frequencies_hz.size());
          d["ports"] = t.ports;
          d["parameter"] = names[0][static_cast<int>(t.parameter)];
          d["format"] = names[1][static_cast<int>(t.format)];
          d["unit"] = names[2][static_cast<int>(t.unit)];
          d["resistance"] = t.resistance;
          d["comments"] = t.comments;
          d["frequencies_hz"] = array_of(t.frequencies_hz, {nf});
          d["data"] = array_of(t.data, {nf, t.ports, t.ports});
          d["noise_points"] = t.noise_points;
        }
        return d;
      },
      py::arg("path"));

  m.def(
      "write_touchstone",
      [](const std::string& path, const Complexes& data, const Doubles& frequencies_hz,
         const std::string& parameter, const std::string& format, const std::string& unit,
         double resistance, const std::vector<std::string>& comments, int digits) {
        if (data.ndim() != 3 || data.shape(1) != data.shape(2) || frequencies_hz.ndim() != 1 ||
            frequencies_hz.shape(0) != data.shape(0))
          throw py::value_error("data must be (F, N, N) and frequencies_hz (F,)");
        korvelin::Touchstone t;
        t.ports = static_cast<int>(data.shape(1));
        t.parameter = parameter_of(parameter);
        t.format = format_of(format);
        t.unit = unit_of(unit);
        t.resistance = resistance;
        t.comments = comments;
        t.frequencies_hz.assign(frequencies_hz.data(), frequencies_hz.data() + frequencies_hz.size());
        t.data.assign(data.data(), data.data() + data.size());
        std::string message;
        korvelin::Status st;
        {
          py::gil_scoped_release unlocked;
          st = korvelin::write_touchstone(path, t, message, digits);
        }
        return py::make_tuple(korvelin::status_name(st), message);
      },
      py::arg("path"), py::arg("data"), py::arg("frequencies_hz"), py::arg("parameter"),
      py::arg("format"), py::arg("unit"), py::arg("resistance"), py::arg("comments"),
      py::arg("digits"));

  // The scan of ports with scattering matrix S (p, p) and references Z0 (p,) for incident
  // waves WAVES (D, p); with the port fields E_THETA, E_PHI (D, p) and GAIN_FACTOR (> 0)
  // the gains too.
  m.def(
      "scan",
      [](const Complexes& s, const Doubles& z0, const Complexes& waves, const Complexes& e_theta,
         const Complexes& e_phi, double gain_factor) {
        korvelin::PortMatrices pm = ports_of(s, z0);
        if (waves.ndim() != 2 || waves.shape(1) != pm.p)
          throw py::value_error("waves must be (D, p)");
        const py::ssize_t nd = waves.shape(0);
        std::vector<korvelin::Direction> dirs(static_cast<std::size_t>(nd));
        korvelin::PortPatterns pat;
        const bool gains = gain_factor > 0.0;
        if (gains) {
          if (e_theta.ndim() != 2 || e_theta.shape(0) != nd || e_theta.shape(1) != pm.p ||
              e_phi.ndim() != 2 || e_phi.shape(0) != nd || e_phi.shape(1) != pm.p)
            throw py::value_error("the port fields must be (D, p) like the waves");
          pat.p = pm.p;
          pat.directions = dirs;
          pat.e_theta.assign(e_theta.data(), e_theta.data() + e_theta.size());
          pat.e_phi.assign(e_phi.data(), e_phi.data() + e_phi.size());
          pat.gain_factor = gain_factor;
        }
        korvelin::ScanResult r;
        {
          py::gil_scoped_release unlocked;
          r = korvelin::scan(pm, dirs, span_of<std::complex<double>>(waves), gains ? &pat : nullptr);
        }
        py::dict d;
        d["status"] = korvelin::status_name(r.status);
        d["message"] = r.message;
        if (r.ok()) {
          d["gamma"] = array_of(r.gamma, {nd, pm.p});
          d["impedance"] = array_of(r.impedance, {nd, pm.p});
          d["accepted"] = array_of(r.accepted, {nd});
          if (gains) {
            d["gain"] = array_of(r.gain, {nd});
            d["realised_gain"] = array_of(r.realised_gain, {nd});
          }
        }
        return d;
      },
      py::arg("s"), py::arg("z0"), py::arg("waves"), py::arg("e_theta"), py::arg("e_phi"),
      py::arg("gain_factor"));

  m.def(
      "embedded_patterns",
      [](const Complexes& zp, const Complexes& e_theta, const Complexes& e_phi,
         double gain_factor, std::complex<double> load) {
        if (zp.ndim() != 2 || zp.shape(0) != zp.shape(1) || e_theta.ndim() != 2 ||
            e_theta.shape(1) != zp.shape(0) || e_phi.ndim() != 2 ||
            e_phi.shape(0) != e_theta.shape(0) || e_phi.shape(1) != zp.shape(0))
          throw py::value_error("zp must be (p, p) and the port fields (D, p)");
        korvelin::PortMatrices pm;
        pm.p = static_cast<int>(zp.shape(0));
        pm.zp.assign(zp.data(), zp.data() + zp.size());
        korvelin::PortPatterns pat;
        const py::ssize_t nd = e_theta.shape(0);
        pat.p = pm.p;
        pat.directions.resize(static_cast<std::size_t>(nd));
        pat.e_theta.assign(e_theta.data(), e_theta.data() + e_theta.size());
        pat.e_phi.assign(e_phi.data(), e_phi.data() + e_phi.size());
        pat.gain_factor = gain_factor;
        korvelin::EmbeddedPatterns r;
        {
          py::gil_scoped_release unlocked;
          r = korvelin::embedded_patterns(pm, pat, load);
        }
        py::dict d;
        d["status"] = korvelin::status_name(r.status);
        d["message"] = r.message;
        if (r.ok()) {
          d["e_theta"] = array_of(r.e_theta, {nd, pm.p});
          d["e_phi"] = array_of(r.e_phi, {nd, pm.p});
          d["gain"] = array_of(r.gain, {nd, pm.p});
          d["realised_gain"] = array_of(r.realised_gain, {nd, pm.p});
        }
        return d;
      },
      py::arg("zp"), py::arg("e_theta"), py::arg("e_phi"), py::arg("gain_factor"),
      py::arg("load"));
}

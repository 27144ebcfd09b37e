// Test helper: analyses a KVINP through the C++ API and prints every number of the Result
// exactly (hexadecimal floating point), one quantity per line: "name v1 v2 ...", a complex
// value as its real and imaginary parts. The Python tests compare the module with it.
//   korvelin_api_dump KVINP [nosphere]
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/korvelin.h"

namespace {

void put(const char* name, const std::vector<double>& v) {
  std::printf("%s", name);
  for (double x : v) std::printf(" %a", x);
  std::printf("\n");
}

void put(const char* name, const std::vector<korvelin::complex>& v) {
  std::printf("%s", name);
  for (const korvelin::complex& x : v) std::printf(" %a %a", x.real(), x.imag());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "nosphere") != 0)) {
    std::fprintf(stderr, "usage: korvelin_api_dump KVINP [nosphere]\n");
    return 2;
  }
  const korvelin::Kvinp k = korvelin::read_kvinp(argv[1]);
  if (!k.ok()) {
    std::printf("status %s\nmessage %s\n", korvelin::status_name(k.status), k.message.c_str());
    return 0;
  }
  korvelin::Options options;
  options.sphere = argc == 2;
  options.directions = k.directions;
  const korvelin::Result r = korvelin::analyse(k.array, options);
  std::printf("status %s\n", korvelin::status_name(r.status));
  if (!r.ok()) {
    std::printf("message %s\n", r.message.c_str());
    return 0;
  }
  put("z", r.z);
  put("currents", r.currents);
  put("zinp", std::vector<korvelin::complex>{r.zinp});
  put("power", std::vector<double>{r.input_power});
  std::vector<korvelin::complex> zin;
  std::vector<double> swr;
  for (const korvelin::FeedResult& f : r.feeds) {
    zin.push_back(f.impedance);
    swr.push_back(f.swr);
  }
  put("feed_zin", zin);
  put("feed_swr", swr);
  std::vector<double> gains;
  std::vector<korvelin::complex> e_theta, e_phi;
  for (const korvelin::DirectionResult& d : r.directions) {
    gains.push_back(d.gain);
    e_theta.push_back(d.e_theta);
    e_phi.push_back(d.e_phi);
  }
  put("gains", gains);
  put("e_theta", e_theta);
  put("e_phi", e_phi);
  if (r.has_sphere) {
    put("d", std::vector<double>{r.d, r.ddb, r.theta_max, r.phi_max});
    put("gain", r.gain);
    put("cuts", r.cuts);
  }
  return 0;
}

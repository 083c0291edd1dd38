// The records mix (bench/records_mix.h) through load balancers in front of running instances
// of the service (bench/cluster_bench.sh starts them): the named balancers in turn, round
// after round, each with closed-loop clients on kept-alive connections. Printed per round:
// requests per second, p50, p99 and failed answers, and the CPU in cores of each process
// named in CLUSTER_LOAD_CPU (with its children) over the round; at the end each figure's
// min/median/max per balancer.
//
//   cluster_load_bench TOKEN CLIENTS SECONDS ROUNDS NAME=PORT...
//
// CLUSTER_LOAD_CPU="postgres=PID core1=PID ..."; CLUSTER_LOAD_SEED=1 creates the model and
// its seeded records through the first balancer first.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cluster_args.h"
#include "bench/loopback_client.h"
#include "bench/records_mix.h"

namespace {

// utime + stime of a process in clock ticks, the same of its children it has waited for,
// and its parent; false when it is gone.
bool TicksOf(const std::string& pid, long long* ticks, long long* waited, std::string* parent) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');  // the command's name may hold spaces
  if (end == std::string::npos) return false;
  std::istringstream fields(text.substr(end + 2));
  std::vector<std::string> f(std::istream_iterator<std::string>(fields), {});
  if (f.size() < 15) return false;
  *parent = f[1];
  *ticks = std::stoll(f[11]) + std::stoll(f[12]);
  *waited = std::stoll(f[13]) + std::stoll(f[14]);
  return true;
}

// CPU ticks of each named process with its children: those running now and those it has
// waited for (a PostgreSQL backend that ended).
std::map<std::string, long long> Ticks(const std::map<std::string, std::string>& named) {
  std::map<std::string, long long> out;
  struct Entry {
    std::string parent;
    long long ticks = 0, waited = 0;
  };
  std::map<std::string, Entry> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const std::string pid = e->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      Entry entry;
      if (TicksOf(pid, &entry.ticks, &entry.waited, &entry.parent)) all[pid] = entry;
    }
    closedir(d);
  }
  for (const auto& [name, pid] : named) {
    long long sum = 0;
    for (const auto& [p, entry] : all) {
      if (p == pid) sum += entry.ticks + entry.waited;
      if (entry.parent == pid) sum += entry.ticks;
    }
    out[name] = sum;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s TOKEN CLIENTS SECONDS ROUNDS NAME=PORT...\n", argv[0]);
    return 2;
  }
  const records_mix::Headers headers = {{"Content-Type", "application/json"}, {"Authorization", argv[1]}};
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int rounds = std::atoi(argv[4]);
  const auto balancers = bench_cluster::Balancers(argc, argv, 5);
  std::map<std::string, std::string> watched = {{"clients", std::to_string(getpid())}};
  if (const char* cpu = std::getenv("CLUSTER_LOAD_CPU")) {
    std::istringstream words(cpu);
    for (std::string w; words >> w;) watched[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
  }
  if (const char* seed = std::getenv("CLUSTER_LOAD_SEED"); seed && std::string(seed) == "1") {
    bench_chain::LoopbackClient caller(balancers.front().second);
    const auto made = caller.Send("POST", "/core/t/schema", headers, records_mix::kModel);
    if (!made.Failure().empty()) {
      std::fprintf(stderr, "the model: %s\n", made.Failure().c_str());
      return 1;
    }
    records_mix::Seed(caller, headers);
  }
  const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, std::map<std::string, std::vector<double>>> figures;  // balancer: figure: values
  for (const auto& [name, port] : balancers) records_mix::Load(port, headers, clients, 1.0, "w" + run + name);
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, port] : balancers) {
      const auto before = Ticks(watched);
      const auto r = records_mix::Load(port, headers, clients, seconds, "r" + run + name + "-" + std::to_string(round));
      const auto after = Ticks(watched);
      std::printf("%-4s round %d: %8.0f requests/s, p50 %6.1f ms, p99 %7.1f ms, failed %lld; CPU cores", name.c_str(),
                  round, r.per_second, r.p50_ms, r.p99_ms, static_cast<long long>(r.failed));
      auto& f = figures[name];
      f["requests/s"].push_back(r.per_second);
      f["p50 ms"].push_back(r.p50_ms);
      f["p99 ms"].push_back(r.p99_ms);
      for (const auto& [proc, ticks] : after) {
        const double cores = static_cast<double>(ticks - before.at(proc)) / hz / seconds;
        std::printf(" %s %.2f", proc.c_str(), cores);
        f["CPU " + proc].push_back(cores);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("min / median / max over %d rounds of %.0f s, %d clients:\n", rounds, seconds, clients);
  for (const auto& [name, port] : balancers) {
    std::printf("%-4s", name.c_str());
    for (const auto& [figure, values] : figures[name]) {
      std::printf("  %s %s;", figure.c_str(), bench_cluster::Spread(values).c_str());
    }
    std::printf("\n");
  }
  return 0;
}

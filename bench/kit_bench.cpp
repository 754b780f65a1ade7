// The kit renderer on a kit of 200 objects: eight roles chained by inputs,
// each with four instances of three containers, a volume per instance of three
// volume templates and one NIC, all of it templated (parameters, images,
// inputs, replica numbers, a secret reference). Render is what an install
// preview and each pass of Check do; Parse adds the YAML reading, the records'
// checks and both passes of Check.
#include <benchmark/benchmark.h>

#include <string>

#include "api/v1/kinds.h"
#include "client/kit/kit.h"

namespace {

using namespace vost;

const std::string kDigest = "@sha256:" + std::string(64, 'e');
constexpr int kRoles = 8;

std::string kitYAML() {
  std::string y = "apiVersion: " + std::string(api::GroupAPIVersion("apps")) +
                  "\nkind: Kit\nmetadata:\n  name: shop\n  version: 1.0.0\nspec:\n"
                  "  parameters:\n"
                  "    - {name: tier, type: enum, values: [small, medium, large], default: medium}\n"
                  "    - {name: diskGiB, type: int, default: \"20\"}\n"
                  "    - {name: debug, type: bool}\n"
                  "    - {name: dbPassword, type: secret, generate: true}\n"
                  "    - {name: domain, type: hostname, default: shop.example.com}\n"
                  "  images:\n"
                  "    app: registry.example.com/shop/app" +
                  kDigest + "\n    worker: registry.example.com/shop/worker" + kDigest + "\n  roles:\n";
  for (int r = 0; r < kRoles; r++) {
    std::string role = "r" + std::to_string(r);
    y += "    " + role + ":\n      replicas: 4\n      tunable: [replicas, spec.profile]\n";
    // Each role but the first takes its upstream from the role before.
    std::string upstream;
    if (r > 0) {
      y += "      inputs:\n        upstream: {from: r" + std::to_string(r - 1) + ".outputs.endpoint}\n";
      upstream = ", \"--upstream={{inputs.upstream}}\"";
    }
    y += "      outputs:\n        endpoint: \"{{role}}.{{params.domain}}:8080\"\n"
         "        info: {group: \"{{group}}\", count: \"{{replicas}}\"}\n"
         "      resources:\n";
    for (int c = 0; c < 3; c++)
      y += "        - kind: Container\n"
           "          metadata:\n            name: \"{{role}}-c" +
           std::to_string(c) +
           "\"\n            labels: {tier: \"{{params.tier}}\"}\n"
           "          spec:\n"
           "            image: \"{{images.app}}\"\n"
           "            profile: \"{{params.tier}}\"\n"
           "            args: [\"--replica={{replica}}\", \"--of={{replicas}}\"" +
           upstream +
           "]\n"
           "            env: {DOMAIN: \"{{params.domain}}\", GROUP: \"{{group}}\", DEBUG: \"debug={{params.debug}}\"}\n"
           "            secrets:\n"
           "              - {store: \"{{params.dbPassword.store}}\", secret: \"{{params.dbPassword.secret}}\", "
           "env: DB_PASSWORD}\n"
           "            nics: [{network: backend}]\n";
    for (int v = 0; v < 3; v++)
      y += "        - kind: Volume\n          when: \"!params.debug\"\n"
           "          metadata: {name: \"{{role}}-v" +
           std::to_string(v) + "-{{replica}}\"}\n          spec: {sizeGiB: \"{{params.diskGiB}}\"}\n";
    y += "        - kind: NetworkInterface\n          metadata: {name: \"{{role}}-nic\"}\n"
         "          spec: {network: frontend}\n";
  }
  return y;
}

const api::Kit& theKit() {
  static const api::Kit kit = kit::Parse(kitYAML());
  return kit;
}

kit::Install install() {
  kit::Install in;
  in.App = "shop";
  in.Project = "prod";
  return in;
}

void BM_Render(benchmark::State& state) {
  const api::Kit& k = theKit();
  kit::Install in = install();
  size_t objects = 0;
  for (auto _ : state) {
    kit::Result r = kit::Render(k, in);
    objects = r.Resources.size();
    benchmark::DoNotOptimize(r);
  }
  if (objects != 200) state.SkipWithError("the kit should render 200 objects");
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_ParseAndCheck(benchmark::State& state) {
  std::string yaml = kitYAML();
  for (auto _ : state) benchmark::DoNotOptimize(kit::Parse(yaml));
  state.counters["bytes"] = static_cast<double>(yaml.size());
}

BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

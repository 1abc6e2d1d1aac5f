// Parse cost of typical URLs; an ordinary https URL should stay well under a
// microsecond, since every page call classifies its caller's origin.

#include <benchmark/benchmark.h>

#include "shell/url.hpp"

namespace {

void parse(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto r = shell::parse_url(input);
    benchmark::DoNotOptimize(r);
  }
}

void parse_against_base(benchmark::State& state, const char* input) {
  auto base = shell::parse_url("https://app.example.com/dir/page.html?x=1");
  for (auto _ : state) {
    auto r = shell::parse_url(input, &base.value());
    benchmark::DoNotOptimize(r);
  }
}

void parse_and_origin(benchmark::State& state) {
  for (auto _ : state) {
    auto r = shell::parse_url("https://app.example.com/index.html");
    auto o = r->origin();
    benchmark::DoNotOptimize(o);
  }
}

void origin_only(benchmark::State& state) {
  auto r = shell::parse_url("https://app.example.com:8443/index.html?q#f");
  for (auto _ : state) {
    auto o = r->origin();
    benchmark::DoNotOptimize(o);
  }
}

BENCHMARK_CAPTURE(parse, https_root, "https://app.example.com/");
BENCHMARK_CAPTURE(parse, https_path_query,
                  "https://app.example.com/api/v1/items?id=42&sort=asc#top");
BENCHMARK_CAPTURE(parse, http_port_dots, "http://localhost:8080/a/./b/../c/index.html");
BENCHMARK_CAPTURE(parse, ipv4, "http://127.0.0.1:3000/");
BENCHMARK_CAPTURE(parse, ipv6, "http://[::1]:3000/");
BENCHMARK_CAPTURE(parse, idna, "https://bücher.example/katalog");
BENCHMARK_CAPTURE(parse, data_opaque, "data:text/plain,hello");
BENCHMARK_CAPTURE(parse_against_base, relative_path, "../img/logo.png");
BENCHMARK_CAPTURE(parse_against_base, relative_query, "?page=2");
BENCHMARK(parse_and_origin);
BENCHMARK(origin_only);

}  // namespace

BENCHMARK_MAIN();

# The two commands of the README, and the benchmarks.
.PHONY: run test bench build

run:
	scripts/run.sh

test:
	scripts/test.sh

build:
	scripts/setup.sh && cmake --preset dev >/dev/null && cmake --build --preset dev

bench:
	scripts/setup.sh && cmake --preset bench >/dev/null && cmake --build --preset bench && \
	  for b in build-bench/bench/*_bench; do $$b; done

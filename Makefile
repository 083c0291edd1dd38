# The two commands of the README, the benchmarks and the fuzz targets.
.PHONY: run stop wipe test bench build fuzz check-includes tsan

run:
	scripts/run.sh

# Stops the local servers `make run` leaves running; their data stays for the next run.
stop:
	@scripts/local-servers.sh stop

# Stops the local servers and removes what `make run` keeps: their data and ./data.
wipe:
	@scripts/local-servers.sh wipe

test:
	scripts/test.sh

build:
	scripts/setup.sh && cmake --preset dev >/dev/null && cmake --build --preset dev

# Every benchmark with the servers it needs (bench/run_all.sh); fails naming any that did not run.
bench:
	scripts/setup.sh && cmake --preset bench >/dev/null && cmake --build --preset bench && bench/run_all.sh

# Each fuzz target runs FUZZ_SECONDS (default 60); FUZZ_TARGETS picks some by name.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

# Each changed source compiled on its own and each changed header alone, without unity
# batches (SINCE=<commit> picks the base, ALL=1 checks every file).
check-includes:
	scripts/check-includes.py $(if $(ALL),--all) $(if $(SINCE),--since $(SINCE))

# The concurrency suites under ThreadSanitizer (build-tsan); not part of `make test`.
tsan:
	scripts/tsan.sh

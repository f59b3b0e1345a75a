# make run   install what is missing, build a release build, start tabrin ($(ARGS))
# make test  install, build and run every test: a normal build and an ASan+UBSan build
# make bench install, build and run the benchmarks
# make fuzz  install clang 19, build the libFuzzer harnesses, run each for
#            FUZZ_SECONDS (default 60); findings are left in build/fuzz/findings
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
FUZZ_SECONDS ?= 60
FUZZERS = $(patsubst fuzz/%/,%,$(sort $(dir $(wildcard fuzz/*/fuzz_*.cpp))))

.PHONY: deps run test test-normal test-sanitize bench build-release fuzz

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build-release
	@build/release/src/tabrin $(ARGS)

test-normal: deps
	@cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTABRIN_SHARED_LIBS=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTABRIN_SANITIZE=ON -DTABRIN_SHARED_LIBS=ON >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize

bench: build-release
	@for b in build/release/bench/bench_*; do echo "== $$b"; $$b; done

# Each harness starts from a copy of its corpus so the kept corpus stays small;
# a harness's whole output goes to build/fuzz/logs/<name>.log, and fuzz/<name>/<name>.dict,
# when there is one, is its dictionary.
fuzz: deps
	@scripts/install-fuzz-deps
	@cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABRIN_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZERS))
	@set -e; for f in $(FUZZERS); do \
		mkdir -p build/fuzz/corpus/$$f build/fuzz/findings/$$f build/fuzz/logs; \
		cp -n fuzz/$$f/corpus/* build/fuzz/corpus/$$f/; \
		echo "== fuzz_$$f for $(FUZZ_SECONDS) s"; \
		dict=; if [ -f fuzz/$$f/$$f.dict ]; then dict=-dict=fuzz/$$f/$$f.dict; fi; \
		if ! build/fuzz/fuzz/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 $$dict \
			-rss_limit_mb=2048 -artifact_prefix=build/fuzz/findings/$$f/ -print_final_stats=1 \
			build/fuzz/corpus/$$f >build/fuzz/logs/$$f.log 2>&1; then \
			tail -n 40 build/fuzz/logs/$$f.log; \
			echo "fuzz_$$f: finding in build/fuzz/findings/$$f"; exit 1; \
		fi; \
		grep -E "stat::number_of_executed_units" build/fuzz/logs/$$f.log || true; \
	done

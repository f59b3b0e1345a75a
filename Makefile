# make run   install what is missing, build the editor alone (release build), start it
#            ($(ARGS))
# make test  install, build and run every test: a normal build and an ASan+UBSan build,
#            warnings as errors; then the release build as shipped with its benchmarks,
#            one end-to-end scenario on it and the check of its link order
# make bench install, build and run the benchmarks
# make fuzz  install clang 19, build the libFuzzer harnesses, run each for
#            FUZZ_SECONDS (default 60); findings are left in build/fuzz/findings
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
FUZZ_SECONDS ?= 60
FUZZERS = $(patsubst fuzz/%/,%,$(sort $(dir $(wildcard fuzz/*/fuzz_*.cpp))))

RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release
NORMAL_FLAGS = -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTABRIN_SHARED_LIBS=ON \
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ASAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DTABRIN_SANITIZE=ON -DTABRIN_SHARED_LIBS=ON \
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# The release build's end-to-end scenario: a file workbook edited, saved, read back.
RELEASE_SCENARIO = number_and_formula

# $(call configure,TREE,FLAGS): a tree's first configure shows what it finds
# (it takes a while on a fresh machine); later ones are quiet.
configure = if [ -f $(1)/CMakeCache.txt ]; then cmake -S . -B $(1) $(CMAKE_GEN) $(2) >/dev/null; \
	else echo "== configuring $(1)"; cmake -S . -B $(1) $(CMAKE_GEN) $(2); fi

.PHONY: deps run test test-normal test-sanitize test-release bench build-release fuzz

deps:
	@scripts/install-deps

build-release: deps
	@$(call configure,build/release,$(RELEASE_FLAGS))
	@cmake --build build/release -j $(JOBS) --target tabrin

run: build-release
	@build/release/src/tabrin $(ARGS)

test-normal: deps
	@$(call configure,build/test,$(NORMAL_FLAGS))
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@$(call configure,build/asan,$(ASAN_FLAGS))
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ctest --output-on-failure -j $(JOBS)

# What ships: the static program with its link order, and the benchmarks,
# which are built only here.
test-release: deps
	@$(call configure,build/release,$(RELEASE_FLAGS))
	@cmake --build build/release -j $(JOBS) --target tabrin benchmarks
	@python3 tests/e2e/e2e.py --tabrin build/release/src/tabrin $(RELEASE_SCENARIO)
	@scripts/profile-link-order --check build/release/src/tabrin

# The three trees are configured, built and tested side by side, each at its
# own priority: the sanitizer tree first, its build and its tests being the
# longest chain; the normal tree next; the release tree on what is left (the
# trees' tests wait on terminals and child programs, their builds end in a
# few long links). Each tree's output is shown once it is done, in that order.
test: deps
	@mkdir -p build
	@$(MAKE) --no-print-directory test-sanitize >build/asan.log 2>&1 & asan=$$!; \
	nice -n 5 $(MAKE) --no-print-directory test-normal >build/normal.log 2>&1 & normal=$$!; \
	nice -n 15 $(MAKE) --no-print-directory test-release >build/release.log 2>&1 & release=$$!; \
	wait $$normal; normal=$$?; echo "== normal tree"; cat build/normal.log; \
	wait $$asan; asan=$$?; echo "== sanitizer tree"; cat build/asan.log; \
	wait $$release; release=$$?; echo "== release tree"; cat build/release.log; \
	[ $$normal -eq 0 ] && [ $$asan -eq 0 ] && [ $$release -eq 0 ]

bench: deps
	@$(call configure,build/release,$(RELEASE_FLAGS))
	@cmake --build build/release -j $(JOBS) --target benchmarks
	@for b in build/release/bench/bench_*; do echo "== $$b"; $$b; done

# Each harness starts from a copy of its corpus so the kept corpus stays small;
# a harness's whole output goes to build/fuzz/logs/<name>.log, and fuzz/<name>/<name>.dict,
# when there is one, is its dictionary.
fuzz: deps
	@scripts/install-fuzz-deps
	@$(call configure,build/fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABRIN_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++-19)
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

# make run   install what is missing, build the editor alone (release build), start it
#            ($(ARGS))
# make test  install, build and run every test: a normal build and an ASan+UBSan build,
#            warnings as errors; then the release build as shipped with its benchmarks
#            (a warning fails it) and one end-to-end scenario on it; the three side
#            by side, their progress shown as they go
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

# $(call say,TREE,WHAT): a line on how a tree is getting on; `make test`
# shows these lines as they come.
say = echo "== $(1) tree: $(2)"

test-normal: deps
	@$(call say,normal,configuring)
	@$(call configure,build/test,$(NORMAL_FLAGS))
	@$(call say,normal,configured; building)
	@cmake --build build/test -j $(JOBS)
	@$(call say,normal,built; testing)
	@cd build/test && ctest --output-on-failure -j $(JOBS)
	@$(call say,normal,tested)

test-sanitize: deps
	@$(call say,sanitizer,configuring)
	@$(call configure,build/asan,$(ASAN_FLAGS))
	@$(call say,sanitizer,configured; building)
	@cmake --build build/asan -j $(JOBS)
	@$(call say,sanitizer,built; testing)
	@cd build/asan && ctest --output-on-failure -j $(JOBS)
	@$(call say,sanitizer,tested)

# What ships: the static program, and the benchmarks, which are built only
# here. Its flags stay those of `make run`, which a
# newer compiler's warning must never stop, but here a warning fails: a
# fresh build's output holds every warning, and a later one those of the
# files it recompiles (ccache replays a cached file's warnings).
test-release: deps
	@$(call say,release,configuring)
	@$(call configure,build/release,$(RELEASE_FLAGS))
	@$(call say,release,configured; building)
	@cmake --build build/release -j $(JOBS) --target tabrin benchmarks >build/release/build.out 2>&1; \
	built=$$?; cat build/release/build.out; [ $$built -eq 0 ] || exit $$built; \
	if grep -q "warning:" build/release/build.out; then \
		echo "== release tree: the build warned (above)"; exit 1; fi
	@$(call say,release,built; running the end-to-end scenario)
	@python3 tests/e2e/e2e.py --tabrin build/release/src/tabrin $(RELEASE_SCENARIO)
	@$(call say,release,tested)

# The three trees are configured, built and tested side by side, each at its
# own priority: the sanitizer tree first, its build and its tests being the
# longest chain; the normal tree next; the release tree on what is left (the
# trees' tests wait on terminals and child programs, their builds end in a
# few long links). Each tree writes build/<tree>.log; meanwhile each step's
# start and end are shown, with the sanitizer tree's build and test counters,
# the chain a newcomer waits on. At the end each tree gets a line, and a tree
# that failed its whole log.
test: deps
	@mkdir -p build
	@echo "== make test: three trees side by side; full logs in build/asan.log," \
		"build/normal.log, build/release.log"
	@$(MAKE) --no-print-directory test-sanitize >build/asan.log 2>&1 & asan=$$!; \
	nice -n 5 $(MAKE) --no-print-directory test-normal >build/normal.log 2>&1 & normal=$$!; \
	nice -n 15 $(MAKE) --no-print-directory test-release >build/release.log 2>&1 & release=$$!; \
	sleep infinity & running=$$!; \
	scripts/follow-test-logs $$running build/asan.log build/normal.log build/release.log & \
	follow=$$!; \
	wait $$normal; normal=$$?; wait $$asan; asan=$$?; wait $$release; release=$$?; \
	kill $$running; wait $$follow; \
	report() { if [ $$2 -eq 0 ]; then echo "== $$1 tree: passed"; \
		else echo "== $$1 tree: FAILED; build/$$3.log:"; cat build/$$3.log; fi; }; \
	report normal $$normal normal; report sanitizer $$asan asan; \
	report release $$release release; \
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

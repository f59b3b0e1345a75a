# make run   install what is missing, build a release build, start tabrin ($(ARGS))
# make test  install, build and run every test: a normal build and an ASan+UBSan build
# make bench install, build and run the benchmarks
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: deps run test test-normal test-sanitize bench build-release

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build-release
	@build/release/src/tabrin $(ARGS)

test-normal: deps
	@cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTABRIN_SANITIZE=ON >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize

bench: build-release
	@for b in build/release/bench/bench_*; do echo "== $$b"; $$b; done

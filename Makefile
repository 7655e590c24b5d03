# make run   installs what is missing, builds build/release and starts vorn-ostrel (ARGS="..." passes options)
# make test  installs what is missing, builds build/test (ASan + UBSan) and runs every test
# make desktop builds build/release, assembles an installed release in build/desktop and starts it
# make bench builds the benchmarks in build/release and runs them (with bench/http_front)
# make bench-check checks in build/test that the benchmarks compile, without building them
.PHONY: deps release run desktop test test-tree bench-check bench clean

JOBS ?= $(shell nproc)
GENERATE = cmake -S . -G Ninja -Wno-dev

deps:
	@scripts/deps

release: deps
	@$(GENERATE) -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

run: release
	build/release/bin/vorn-ostrel $(ARGS)

desktop: release
	@rm -rf build/desktop
	@scripts/desktop-release build/desktop
	build/desktop/vorn-ostrel-desktop $(ARGS)

# The test tree keeps line tables only: enough for sanitizer reports, and a third faster to build.
# It builds no benchmark program: `make bench-check` only parses the benchmarks there.
test: test-tree
	@cmake --build build/test -j $(JOBS)
	cd build/test && ctest -j $(JOBS) --output-on-failure --timeout 300

bench-check: test-tree
	@cmake --build build/test -j $(JOBS) --target bench-check

test-tree: deps
	@$(GENERATE) -B build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
	  -DVO_TESTS=ON -DVO_SANITIZE=ON -DVO_BENCH=OFF >/dev/null

bench: deps
	@$(GENERATE) -B build/release -DCMAKE_BUILD_TYPE=Release -DVO_BENCH=ON >/dev/null
	@cmake --build build/release -j $(JOBS)
	@for b in build/release/bin/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/http_front"; bench/http_front

clean:
	rm -rf build

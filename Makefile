# The two commands of the README, and their parts.
#   make run   install what is missing, build, start Kesta
#   make test  install what is missing, build, run every test
.PHONY: run test deps configure build build-fuzz fuzz bench install clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=

# Running needs only the program, not the tests.
run: configure
	cmake --build build -j$(JOBS) --target kesta
	@scripts/run.sh $(ARGS)

# Every unit test runs twice: against the core, and against the core built
# with AddressSanitizer and UndefinedBehaviorSanitizer (tests named asan.*).
test: build build-fuzz
	ctest --test-dir build --output-on-failure -j$(JOBS)
	scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

deps:
	@scripts/deps.sh

# Configure once; later runs build incrementally. The benchmarks have a
# build of their own, so that testing does not wait for them.
configure: deps
	@[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DKESTA_BENCH=OFF $(CMAKE_FLAGS)

build: configure
	cmake --build build -j$(JOBS)

build-fuzz: deps
	@[ -f build-fuzz/build.ninja ] || CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)

fuzz: build-fuzz
	scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

bench: deps
	@[ -f build-bench/build.ninja ] || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DKESTA_HOST=OFF -DKESTA_BENCH=ON -DKESTA_SANITIZED_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b; done

# The program, its desktop entry, icon and the MIME type of .kesta files.
# As root into /usr/local, else into ~/.local; DESTDIR works for packaging.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)
install: build
	cmake --install build --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then \
		command -v update-mime-database >/dev/null && update-mime-database $(PREFIX)/share/mime || true; \
		command -v update-desktop-database >/dev/null && update-desktop-database $(PREFIX)/share/applications || true; \
		command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t -f $(PREFIX)/share/icons/hicolor || true; \
	fi

clean:
	rm -rf build build-fuzz build-bench

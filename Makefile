# The two commands a newcomer types:  make run   and   make test
# Both install missing Debian packages, configure and build into $(BUILD).

BUILD    ?= build
TYPE     ?= RelWithDebInfo
SANITIZE ?= 0
# The sanitizer build is for the tests: it leaves the benchmarks out.
BENCHMARKS ?= $(if $(filter 1 ON,$(SANITIZE)),OFF,ON)
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
ARGS     ?= --track motocross --lineup 1,2,2,2,2,2,2,2

.PHONY: all deps configure build run test bench bench-race install package clean fuzz soak

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DKR_SANITIZE=$(SANITIZE) -DKR_BENCHMARKS=$(BENCHMARKS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kessrun $(ARGS)

test: build
	@bash tools/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# The 40-rider race on every starter track, its first 60 s and the whole
# race, on one core (KR_BENCH_CPU); use a Release build for the figures:
#   make bench-race BUILD=build-rel TYPE=Release
KR_BENCH_CPU ?= 0
bench-race: build
	@for t in practice motocross supercross; do for s in 60 race; do \
	    KR_BENCH_CPU=$(KR_BENCH_CPU) sh tools/bench-race.sh $(BUILD) $$s $$t || exit 1; echo; done; done

# make install [DESTDIR=/stage] [PREFIX=/usr]; make package: the .deb in $(BUILD)-package/.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

package: build
	@cd $(BUILD) && cpack -G DEB

# The libFuzzer harnesses (fuzz/) in a clang build of their own, each run
# SECONDS seconds under ASan and UBSan.
FUZZ_BUILD ?= build-fuzz
SECONDS    ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kr_fuzz_seeds \
	    $$(awk '{print "fuzz_" $$1}' $(FUZZ_BUILD)/fuzzers/harnesses.txt)
	@bash fuzz/run.sh $(FUZZ_BUILD) $(SECONDS)

# Long runs (not in CI): a headless 40-rider race under the sanitizers and
# the allocation checker, and a windowed ride under Xvfb (tools/soak.sh).
SOAK_MINUTES ?= 30
# The race runs the fuzz build's kessrun: clang, ASan and UBSan, optimised.
soak: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kessrun
	@$(MAKE) --no-print-directory build JOBS=$(JOBS)
	@bash tools/soak.sh $(FUZZ_BUILD) build $(SOAK_MINUTES)

clean:
	rm -rf $(BUILD)

# The two commands a newcomer types:  make run   and   make test
# Both install missing Debian packages, configure and build into $(BUILD).

BUILD    ?= build
TYPE     ?= RelWithDebInfo
SANITIZE ?= 0
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
ARGS     ?= --track motocross --lineup 1,2,2,2,2,2,2,2

.PHONY: all deps configure build run test bench install package clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DKR_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kessrun $(ARGS)

test: build
	@bash tools/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# make install [DESTDIR=/stage] [PREFIX=/usr]; make package: the .deb in $(BUILD)-package/.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)

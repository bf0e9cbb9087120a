# make run   - install what is missing, build, start the application
# make test  - install what is missing, build, run every test
BUILD_DIR ?= build/default
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Let ccache share results between clones of the tree in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build run test bench format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app.sh $(BUILD_DIR)/bin/pelu-transfer

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)/bin

format:
	@bash scripts/check-format.sh --fix

clean:
	@rm -rf $(BUILD_DIR)

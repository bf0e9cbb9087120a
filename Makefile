# make run   - install what is missing, build, start the application
# make test  - install what is missing, build, run every test
# make asan  - the common, records, core, transfer, files and frame tests built with AddressSanitizer and UBSan
#              (build/asan; not part of make test)
BUILD_DIR ?= build/default
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Let ccache share results between clones of the tree in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# In CI (CI=true) every compiler warning is an error.
WARNINGS_AS_ERRORS := $(if $(filter true TRUE 1 yes,$(CI)),ON,OFF)

.PHONY: all deps configure build run test bench asan format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app.sh $(BUILD_DIR)/bin/pelu-transfer

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)/bin

ASAN_DIR ?= build/asan
ASAN_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
# The one list of what it runs: the build gets it too and builds exactly the tests it names.
ASAN_TESTS := ^(records_.*|core_.*|common_test|controls_test|controls_qml_test|transfer_tests|transfer_qml_test|received_clipboard_test|files_test|files_qml_test|files_launcher_dbus_test|frame_test|frame_qml_test)$$

asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS) -DCMAKE_C_FLAGS="$(ASAN_FLAGS)" \
		-DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(ASAN_FLAGS)" \
		-DCMAKE_SHARED_LINKER_FLAGS="$(ASAN_FLAGS)" -DPELU_SANITIZED_TESTS='$(ASAN_TESTS)' >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target pelu_sanitized_tests
	@ASAN_OPTIONS=detect_leaks=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_DIR) -R '$(ASAN_TESTS)' --output-on-failure -j $(JOBS) --timeout 900

format:
	@bash scripts/check-format.sh --fix

clean:
	@rm -rf $(BUILD_DIR)

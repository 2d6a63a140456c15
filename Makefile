# The two commands of the README:
#   make demo   builds a Release of the suite and runs it on the bundled samples
#   make test   builds the suite with its tests and runs every test
# Both install what they need first (scripts/install-deps).
#
# For the hardening work there are also:
#   make test-sanitize   the whole suite built with AddressSanitizer and
#                        UndefinedBehaviorSanitizer (build/sanitize)
#   make fuzz-smoke      the libFuzzer targets (clang), a minute each
#   make windows-check   the Windows cross build, and under wine the same
#                        outputs as the Linux build
#
# For a release:
#   make dist            the source tarball $(BUILD_DIR)/pelfry-VERSION.tar.gz of
#                        the committed tree (git archive of HEAD)
#   make dist-check      that tarball unpacked into an empty folder, and
#                        `make test` run there

BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all demo test test-sanitize fuzz-build fuzz-smoke windows-check dist dist-check deps clean

all: test

deps:
	@sh scripts/install-deps

$(BUILD_DIR)/release/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR)/release -G Ninja -DCMAKE_BUILD_TYPE=Release

$(BUILD_DIR)/test/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR)/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

demo: deps $(BUILD_DIR)/release/build.ninja
	cmake --build $(BUILD_DIR)/release -j $(JOBS) --target pelfry tallique fluxmill make_samples make_collection
	DEMO_SHOTS=docs sh scripts/demo $(BUILD_DIR)/release

test: deps $(BUILD_DIR)/test/build.ninja
	cmake --build $(BUILD_DIR)/test -j $(JOBS)
	cd $(BUILD_DIR)/test && ctest --output-on-failure --timeout 900 -j $(JOBS)

$(BUILD_DIR)/sanitize/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR)/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELFRY_SANITIZE=ON

# The sanitizers stop a program at its first report; leaks count as reports.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: deps $(BUILD_DIR)/sanitize/build.ninja
	cmake --build $(BUILD_DIR)/sanitize -j $(JOBS)
	cd $(BUILD_DIR)/sanitize && $(SANITIZE_ENV) ctest --output-on-failure --timeout 900 -j $(JOBS)

$(BUILD_DIR)/fuzz/build.ninja: CMakeLists.txt fuzz/CMakeLists.txt
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPELFRY_FUZZ=ON -DPELFRY_BUILD_TESTS=OFF

fuzz-build: $(BUILD_DIR)/fuzz/build.ninja
	cmake --build $(BUILD_DIR)/fuzz -j $(JOBS)

FUZZ_SECONDS ?= 60
fuzz-smoke: fuzz-build
	sh fuzz/smoke $(BUILD_DIR)/fuzz/fuzz $(FUZZ_SECONDS)

windows-check:
	JOBS=$(JOBS) sh scripts/windows-check $(BUILD_DIR)/test

# The one version number, from CMakeLists.txt.
VERSION := $(shell sed -n 's/^project.pelfry VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

dist:
	mkdir -p $(BUILD_DIR)
	git archive --format=tar.gz --prefix=pelfry-$(VERSION)/ -o $(BUILD_DIR)/pelfry-$(VERSION).tar.gz HEAD
	@echo "$(BUILD_DIR)/pelfry-$(VERSION).tar.gz"

dist-check: dist
	JOBS=$(JOBS) sh scripts/dist-check $(BUILD_DIR)/pelfry-$(VERSION).tar.gz

clean:
	rm -rf $(BUILD_DIR)

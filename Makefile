# The two commands of the README:
#   make demo   builds a Release of the suite and runs it on the bundled samples
#   make test   builds the suite with its tests and runs every test
# Both install what they need first (scripts/install-deps).

BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all demo test deps clean

all: test

deps:
	@sh scripts/install-deps

$(BUILD_DIR)/release/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR)/release -G Ninja -DCMAKE_BUILD_TYPE=Release

$(BUILD_DIR)/test/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR)/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

demo: deps $(BUILD_DIR)/release/build.ninja
	cmake --build $(BUILD_DIR)/release -j $(JOBS) --target pelfry tallique fluxmill make_samples
	sh scripts/demo $(BUILD_DIR)/release

test: deps $(BUILD_DIR)/test/build.ninja
	cmake --build $(BUILD_DIR)/test -j $(JOBS)
	cd $(BUILD_DIR)/test && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

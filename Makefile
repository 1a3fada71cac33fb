# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run run-16 test bench clean

all: build

deps:
	@bash scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	@CAMERAS=$(or $(CAMERAS),4) bash scripts/run-demo.sh $(BUILD_DIR)

# The whole grid: sixteen test-pattern cameras.
run-16: build
	@CAMERAS=16 bash scripts/run-demo.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 900

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)

# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run run-16 test check-format test-sanitize test-asan test-tsan test-install test-sms bench fuzz clean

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

# The C++ lines changed since the last commit (or the upstream's merge base)
# against .clang-format; the tree's other lines are not judged.
check-format: deps
	@bash scripts/check-format.sh

# Every libFuzzer target for FUZZ_SECONDS each, in its own clang tree.
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/run-fuzz.sh

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)

# Sanitized trees beside the normal one. AddressSanitizer with
# UndefinedBehaviorSanitizer runs every suite, the station binary included
# (the integration tests start it); ThreadSanitizer runs the suites whose code
# has threads of its own. Options are exported for the build too, because test
# discovery runs the sanitized test programs.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
TSAN_SUITES := camera recording platform streamserver web ui
empty :=
space := $(empty) $(empty)
TSAN_LABELS := ^($(subst $(space),|,$(TSAN_SUITES)))$$
SUPPRESSIONS := $(CURDIR)/tests/sanitize
SAN_CTEST = ctest --output-on-failure --parallel $(JOBS) --timeout 1800
SAN_CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

test-sanitize: test-asan test-tsan

test-asan: export ASAN_OPTIONS = halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
test-asan: export LSAN_OPTIONS = suppressions=$(SUPPRESSIONS)/lsan.supp:print_suppressions=0
test-asan: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1:suppressions=$(SUPPRESSIONS)/ubsan.supp
# The AddressSanitizer tree also builds the SMS channel, so CI runs its tests
# without a tree of its own; the default tree tests the station without it.
test-asan: deps
	@$(SAN_CONFIGURE) -B $(ASAN_DIR) -DVISTREL_SANITIZE="address;undefined" -DSmsAlarmsEnabled=ON >/dev/null
	@cmake --build $(ASAN_DIR) --parallel $(JOBS)
	@cd $(ASAN_DIR) && $(SAN_CTEST)

test-tsan: export TSAN_OPTIONS = halt_on_error=1:second_deadlock_stack=1:suppressions=$(SUPPRESSIONS)/tsan.supp:print_suppressions=0
test-tsan: deps
	@$(SAN_CONFIGURE) -B $(TSAN_DIR) -DVISTREL_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) --parallel $(JOBS) --target vistrel_data vistrel-client $(addprefix test_,$(TSAN_SUITES))
	@cd $(TSAN_DIR) && $(SAN_CTEST) -L '$(TSAN_LABELS)'

# The Debian package, in the build folder.
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB

# The package installed into a throw-away Debian 12 root and started there
# (root, debootstrap and the Debian mirror; minutes, so not part of `test`).
test-install: build
	@bash scripts/test-install.sh $(BUILD_DIR)

# A station built with the SMS channel on, and the suites that see it.
SMS_DIR ?= build-sms
test-sms: deps
	@cmake -S . -B $(SMS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSmsAlarmsEnabled=ON >/dev/null
	@cmake --build $(SMS_DIR) --parallel $(JOBS)
	@cd $(SMS_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 900 -L '^(net|ui|integration|access|camera)$$'

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(SMS_DIR)

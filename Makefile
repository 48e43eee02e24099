# The two commands of the README: `make run` builds and starts the program, `make test` builds
# and runs every test. Both install what is missing first (tools/deps.sh). `make run PAGE=OFF`
# builds without the web page: the program then shows a placeholder page.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PAGE ?= ON
no_page = $(filter OFF off Off NO no FALSE false 0,$(PAGE))
page = $(if $(no_page),OFF,ON)
ifneq ($(no_page),)
ifneq ($(filter test,$(MAKECMDGOALS)),)
$(error make test runs the web page's own tests as well, so it always builds the page: PAGE=OFF is for make run)
endif
endif

.PHONY: deps configure build run test sanitize clean

deps:
	@tools/deps.sh $(if $(no_page),--no-page)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DVELLOMAR_PAGE=$(page) -DVELLOMAR_PAGE_TESTS=$(page) \
	  $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/src/desktop/vellomar-pro ]; then exec $(BUILD)/src/desktop/vellomar-pro; \
	else echo "The desktop program was not built (VELLOMAR_DESKTOP is OFF in $(BUILD)): only the core, the tests and the command driver are." >&2; exit 1; fi

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# What reads outside input, again with AddressSanitizer and UndefinedBehaviorSanitizer: the hook
# service (its own tests, its start through the command driver, the tool calls), the dispatcher
# and the setup commands, the account client, the updater (manifests, signatures, archives), and
# every command and hook over projects whose files are links, pipes and oversized files.
SANITIZED_TESTS = tests/core/service/test_service tests/core/service/test_service_start \
  tests/core/tools/test_tools tests/core/dispatch/test_dispatch tests/core/setup/test_setup \
  tests/core/account/test_account tests/core/update/test_update tests/core/hostile/test_hostile

sanitize:
	@tools/deps.sh --no-page
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DVELLOMAR_DESKTOP=OFF -DVELLOMAR_BENCH=OFF -DVELLOMAR_PAGE=OFF -DVELLOMAR_PAGE_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=Debug -DVELLOMAR_SANITIZE=address,undefined >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS) --target vellomar-driver $(notdir $(SANITIZED_TESTS))
	@for t in $(SANITIZED_TESTS); do \
	  echo "sanitized: $$t"; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(BUILD)-sanitize/$$t --gtest_brief=1 || exit 1; \
	done

clean:
	@rm -rf $(BUILD) $(BUILD)-sanitize

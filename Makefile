# Top-level entry points: `make run` and `make test` do all the set-up on a
# fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= 2
# Fuzz runs (not part of `make test`): each target for FUZZ_SECONDS.
FUZZ_TARGETS ?= ini png jpeg
FUZZ_SECONDS ?= 60

.PHONY: deps build run test fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	./$(BUILD_DIR)/velto-slice

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

fuzz:
	@status=0; for t in $(FUZZ_TARGETS); do \
	  JOBS=$(JOBS) bash scripts/fuzz.sh $$t $(FUZZ_SECONDS) || status=1; \
	done; exit $$status

clean:
	rm -rf $(BUILD_DIR)

# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all deps build run test bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD_DIR) -j $(JOBS) zorvan

run: build
	@scripts/run-server.sh

test:
	@scripts/install-deps.sh --test
	@scripts/test.sh

bench: build
	@bench/run.sh

clean:
	rm -rf $(BUILD_DIR) build-fuzz

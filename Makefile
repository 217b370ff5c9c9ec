# Thin wrapper: every target installs what it needs, configures and builds.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test test-asan bench soak fuzz package install-test clean

all: build

deps:
	@./scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORBLET_SANITIZE=ON -DQUORBLET_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	@./scripts/bench.sh $(BUILD)

soak: build
	@cd $(BUILD) && QUORBLET_SOAK=1 ctest --output-on-failure -L soak

fuzz: deps
	@./scripts/fuzz.sh

# The Debian package, build/quorblet_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB

# Installs a package of this build into the machine, starts the installed
# program and removes the package again (as root).
install-test: build
	@cd $(BUILD) && ctest --output-on-failure -L install

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz

# The two entry points of the README: `make demo` (the app's main job) and
# `make test`. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := build-essential cmake ninja-build g++-12 clang-14 libclang-rt-14-dev \
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libsqlite3-dev libboost-dev \
  libspdlog-dev libfmt-dev libcli11-dev libstb-dev libgtest-dev libgmock-dev libbenchmark-dev \
  curl openssl ca-certificates
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# `make demo` and `make test` started together both build in build/: two
# ninjas there rewrote a precompiled header while the other's compiler read
# it (g++ then crashed). The configure and build of a folder hold a lock on it.
# A configure also leaves the tests' CTest files half written for a moment (a
# ctest starting then fails on an include of itself), so a test run holds the
# lock shared. The commands close their copy: nothing they leave running keeps it.
ONE_BUILD_AT_A_TIME = mkdir -p $(1) && exec 9>$(1)/.make-lock && flock 9 &&
TESTS_IN = exec 9>$(1)/.make-lock && flock -s 9 && cd $(1) &&
CMAKE_COMMON := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# CI machines may have two cores: the test run there leaves the benchmarks out
# (`make bench` builds them).
ifeq ($(CI),true)
BENCH ?= OFF
else
BENCH ?= ON
endif

.PHONY: bench deps build build-clang-asan run demo test test-gcc test-clang-asan format clean

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	$(call ONE_BUILD_AT_A_TIME,build) \
	  cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 -DMORAVEL_BENCH=$(BENCH) 9>&- && \
	  cmake --build build -j $(JOBS) 9>&-

bench: deps
	$(MAKE) build BENCH=ON

build-clang-asan: deps
	$(call ONE_BUILD_AT_A_TIME,build-clang-asan) \
	  cmake -S . -B build-clang-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMORAVEL_SANITIZE=ON -DMORAVEL_BENCH=OFF 9>&- && \
	  cmake --build build-clang-asan -j $(JOBS) 9>&-

run: build
	build/moravel run

demo: build
	build/moravel demo

test-gcc: build
	$(call TESTS_IN,build) ctest --output-on-failure -j $(JOBS) 9>&-

test-clang-asan: build-clang-asan
	$(call TESTS_IN,build-clang-asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) 9>&-

test: test-gcc test-clang-asan

format:
	git ls-files "*.cpp" "*.h" | xargs clang-format-14 -i

clean:
	rm -rf build build-clang-asan

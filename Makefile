# Wraps CMake. `make test` and `make demo` install what the build needs
# (Debian packages, as root), configure, build and run.
BUILD    ?= build
WERROR   ?= OFF
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
# What the programs and their man pages need to build, and what the tests,
# the benchmarks and the package check need besides.
BUILD_PACKAGES := cmake g++ make pkg-config libsndfile1-dev libcli11-dev libasound2-dev \
                  libpcap-dev nlohmann-json3-dev libfec-dev libsqlite3-dev libmosquitto-dev \
                  libmicrohttpd-dev help2man groff-base
PACKAGES := $(BUILD_PACKAGES) libgtest-dev libgmock-dev googletest libbenchmark-dev \
            direwolf tshark sqlite3 man-db systemd debhelper dpkg-dev lintian \
            mosquitto mosquitto-clients aprx openssl libjs-leaflet chromium prometheus
# The packages of a list that are not installed.
missing = $$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done)

.PHONY: all deps build-deps configure build test demo bench fuzz asan tsan tidy clang lto scalar format format-check clean install uninstall package check-package

all: build

deps:
	@missing=$(call missing,$(PACKAGES) $(EXTRA_PACKAGES)); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing </dev/null; \
	  else \
	    echo "missing packages; run:"; echo "  sudo apt-get install -y" $$missing; exit 1; \
	  fi; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) -DQUORVEL_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@JOBS=$(JOBS) sh tools/package.sh $(BUILD) check

# What the build itself needs, named when missing; nothing is installed
# (make install must not put the test tools on a user's machine).
build-deps:
	@missing=$(call missing,$(BUILD_PACKAGES)); \
	if [ -n "$$missing" ]; then \
	  echo "missing packages to build quorvel; run:"; echo "  sudo apt-get install -y" $$missing; exit 1; \
	fi

# make install PREFIX=/usr DESTDIR=/tmp/root; make uninstall removes what the
# last make install put in place. A tree not configured yet is configured
# without the tests, which need packages of their own.
install: build-deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DQUORVEL_TESTS=OFF -DQUORVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/uninstall.cmake

# The Debian package, built from a copy of the source in $(BUILD)/package.
package: deps
	@JOBS=$(JOBS) sh tools/package.sh $(BUILD)

check-package: deps
	@JOBS=$(JOBS) sh tools/package.sh $(BUILD) check

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer,
# stopping at the first report; the stand-in serial port is preloaded ahead
# of the sanitizer's runtime, hence verify_asan_link_order=0.
SAN_TESTS_ENV := ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1:detect_leaks=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
asan: deps
	@cmake -S . -B $(BUILD)-asan -DQUORVEL_SANITIZE=address -DQUORVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && $(SAN_TESTS_ENV) ctest --output-on-failure -j $(JOBS)

# The threaded parts (the ring, the capture thread, the run loop, the
# database, the MQTT output and the programs built on them) under
# ThreadSanitizer.
TSAN_TESTS := ^(IntervalRing|SerialCapture|SerialEndToEnd|PosixSerialDevice|RunControl|Pipeline|Quorvel|FrameDatabase|Database|MqttOutput)\.
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DQUORVEL_SANITIZE=thread -DQUORVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target quorvel_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# clang-tidy over src/ with the checks of .clang-tidy; a finding fails it.
tidy: configure
	@$(MAKE) --no-print-directory deps EXTRA_PACKAGES="clang-tidy"
	@run-clang-tidy -quiet -j $(JOBS) -p $(BUILD) $(CURDIR)/src/ >$(BUILD)/tidy.log 2>&1; \
	  if grep -E '(warning|error): ' $(BUILD)/tidy.log | sort -u | grep .; then exit 1; fi; echo "clang-tidy: clean"

# The suite built with clang (tree build-clang).
CLANG_PACKAGES := clang libclang-rt-dev
clang:
	@$(MAKE) --no-print-directory deps EXTRA_PACKAGES="$(CLANG_PACKAGES)"
	@cmake -S . -B $(BUILD)-clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-clang -j $(JOBS)
	cd $(BUILD)-clang && ctest --output-on-failure -j $(JOBS)

# The programs built with link-time optimisation, which checks the One
# Definition Rule across every file of a program (-Wodr).
lto: deps
	@cmake -S . -B $(BUILD)-lto -DQUORVEL_TESTS=OFF -DQUORVEL_MAN=OFF -DQUORVEL_WERROR=ON \
	  -DCMAKE_CXX_FLAGS="-flto=auto -Wodr" -DCMAKE_EXE_LINKER_FLAGS="-flto=auto -Wodr -Werror" >/dev/null
	@cmake --build $(BUILD)-lto -j $(JOBS)

# The suite again with the scalar signal kernels only (QUORVEL_KERNELS).
scalar: build
	cd $(BUILD) && QUORVEL_KERNELS=scalar ctest --output-on-failure -j $(JOBS)

# Formats the tree with .clang-format; format-check fails on a file that
# is not formatted (a CI leg).
format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

format-check:
	git ls-files '*.h' '*.cc' | xargs clang-format --dry-run -Werror

demo: build
	@sh tools/demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/quorvel_bench

# libFuzzer builds with clang, in a tree of their own, the library
# instrumented as well as the harnesses.
FUZZ_PACKAGES := clang libclang-rt-dev

fuzz:
	@$(MAKE) --no-print-directory deps EXTRA_PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-asan $(BUILD)-tsan $(BUILD)-clang $(BUILD)-lto
